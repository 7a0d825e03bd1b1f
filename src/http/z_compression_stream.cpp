/*
 * Deflates data with zlib, either streaming into a TNorvaStream or in one call into a string, and
 * maps the level enum to zlib levels. Deflate states, each with its own output buffer, come from a
 * per-thread idle list. AcquireState reuses one whose level, window bits, memory level and
 * strategy match, resetting it first, or else creates one. ReleaseState marks a state for reset
 * and keeps at most four idle. A stream holds its state from construction until Finish returns it;
 * a state that fails in CompressInto or in the destructor's Finish is deleted instead of cached.
 */
#include "http/z_compression_stream.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

namespace norva {

int ZLevelOf(TZCompressionLevel Level) {
  switch (Level) {
    case TZCompressionLevel::zcNone:
      return 0;
    case TZCompressionLevel::zcFastest:
      return 1;
    case TZCompressionLevel::zcDefault:
      return -1;
    case TZCompressionLevel::zcMax:
      return 9;
    case TZCompressionLevel::zcLevel1:
      return 1;
    case TZCompressionLevel::zcLevel2:
      return 2;
    case TZCompressionLevel::zcLevel3:
      return 3;
    case TZCompressionLevel::zcLevel4:
      return 4;
    case TZCompressionLevel::zcLevel5:
      return 5;
    case TZCompressionLevel::zcLevel6:
      return 6;
    case TZCompressionLevel::zcLevel7:
      return 7;
    case TZCompressionLevel::zcLevel8:
      return 8;
    case TZCompressionLevel::zcLevel9:
      return 9;
  }
  // Reached only for a value outside the enumerators; -1 asks zlib for its default level.
  return -1;
}

namespace {
constexpr std::size_t kOutBufferSize = 65536;

[[noreturn]] void RaiseZ(int Code) {
  throw EZCompressionError(Code, "zlib error " + std::to_string(Code) + " (" + zError(Code) + ")");
}
}  // namespace

// A deflate state with its output buffer, reused across streams of one thread.
struct TZCompressionStream::TState {
  z_stream Z{};
  int Level = 0, WindowBits = 0, MemLevel = 0, Strategy = 0;
  // The 64 KiB output buffer belongs to the state, so reusing a state also reuses this allocation.
  std::unique_ptr<unsigned char[]> Out{new unsigned char[kOutBufferSize]};
  // Set on release; the reset itself happens in AcquireState, just before the state is handed out
  // again.
  bool NeedsReset = false;
  // Set only after deflateInit2 succeeded, so the destructor never ends a stream that was never
  // started.
  bool Initialized = false;
  ~TState() {
    if (Initialized) deflateEnd(&Z);
  }
};

namespace {
// Idle deflate states of the calling thread. Creating a deflate stream costs
// about 60 µs of page faults for its ~256 KiB of tables at level 9; reset
// and reuse costs a few µs. A handful of states covers gzip and deflate at
// the configured level.
struct TStateCache {
  std::vector<TZCompressionStream::TState*> Idle;
  ~TStateCache() {
    for (auto* S : Idle) delete S;
  }
};
// Being thread_local, the cache needs no locking, and each thread frees its idle states when it
// exits.
thread_local TStateCache StateCache;
constexpr std::size_t kMaxIdleStates = 4;
}  // namespace

namespace {
TZCompressionStream::TState* AcquireState(int Level, int WindowBits, int MemLevel, int Strategy) {
  auto& Idle = StateCache.Idle;
  for (std::size_t I = 0; I < Idle.size(); ++I) {
    auto* S = Idle[I];
    // All four parameters must match because deflateReset keeps them. For example, gzip (window
    // bits 31) and zlib (15) at the same level use separate states.
    if (S->Level == Level && S->WindowBits == WindowBits && S->MemLevel == MemLevel && S->Strategy == Strategy) {
      // Removing the state from the idle list gives the caller sole use of it until ReleaseState.
      Idle.erase(Idle.begin() + static_cast<std::ptrdiff_t>(I));
      if (S->NeedsReset) {
        int Rc = deflateReset(&S->Z);
        if (Rc != Z_OK) {
          delete S;
          RaiseZ(Rc);
        }
        S->NeedsReset = false;
      }
      return S;
    }
  }
  auto* S = new TZCompressionStream::TState();
  int Rc = deflateInit2(&S->Z, Level, Z_DEFLATED, WindowBits, MemLevel, Strategy);
  if (Rc != Z_OK) {
    delete S;
    RaiseZ(Rc);
  }
  S->Initialized = true;
  S->Level = Level;
  S->WindowBits = WindowBits;
  S->MemLevel = MemLevel;
  S->Strategy = Strategy;
  return S;
}

void ReleaseState(TZCompressionStream::TState* S) {
  if (!S) return;
  S->NeedsReset = true;
  auto& Idle = StateCache.Idle;
  // Once four states are idle, any further released state is freed.
  if (Idle.size() < kMaxIdleStates) {
    Idle.push_back(S);
  } else {
    delete S;
  }
}
}  // namespace

TZCompressionStream::TZCompressionStream(TNorvaStream& Dest, TZCompressionLevel Level) : FDest(Dest) {
  Init(Level, MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
}

TZCompressionStream::TZCompressionStream(TNorvaStream& Dest, TZCompressionLevel Level, int WindowBits, int MemLevel,
                                         int Strategy)
    : FDest(Dest) {
  Init(Level, WindowBits, MemLevel, Strategy);
}

void TZCompressionStream::Init(TZCompressionLevel Level, int WindowBits, int MemLevel, int Strategy) {
  // The output window starts as the whole buffer, which lets Finish compute the pending bytes as
  // kOutBufferSize minus avail_out.
  FState = AcquireState(ZLevelOf(Level), WindowBits, MemLevel, Strategy);
  FState->Z.next_out = FState->Out.get();
  FState->Z.avail_out = kOutBufferSize;
}

TZCompressionStream::~TZCompressionStream() {
  try {
    Finish();
  } catch (...) {
    // A failure while finishing cannot leave a destructor; the state is
    // dropped rather than reused.
    delete FState;
    FState = nullptr;
  }
}

// Runs deflate until the step is done, writing each full output buffer to Dest whole and then
// reusing it. With Z_NO_FLUSH the loop ends once all input is consumed, and with Z_FINISH once
// zlib reports Z_STREAM_END. Z_BUF_ERROR with output space left means no progress was possible, so
// it raises.
void TZCompressionStream::Pump(int Flush) {
  z_stream& Z = FState->Z;
  for (;;) {
    int Rc = deflate(&Z, Flush);
    if (Rc != Z_OK && Rc != Z_STREAM_END && Rc != Z_BUF_ERROR) RaiseZ(Rc);
    if (Z.avail_out == 0) {
      FDest.Write(FState->Out.get(), static_cast<std::int64_t>(kOutBufferSize));
      Z.next_out = FState->Out.get();
      Z.avail_out = kOutBufferSize;
      continue;
    }
    if (Flush == Z_FINISH ? Rc == Z_STREAM_END : Z.avail_in == 0) break;
    if (Rc == Z_BUF_ERROR) RaiseZ(Rc);
  }
}

std::int64_t TZCompressionStream::Write(const void* Buffer, std::int64_t Count) {
  if (!FState) throw EZCompressionError(Z_STREAM_ERROR, "Invalid ZStream operation!");
  if (Count <= 0) return 0;
  const unsigned char* P = static_cast<const unsigned char*>(Buffer);
  std::int64_t Left = Count;
  while (Left > 0) {
    // avail_in is a uInt, so large writes go in pieces of at most 1 GiB; a 3 GiB write takes three
    // calls to Pump.
    uInt Piece = static_cast<uInt>(Left > (1 << 30) ? (1 << 30) : Left);
    FState->Z.next_in = const_cast<unsigned char*>(P);
    FState->Z.avail_in = Piece;
    Pump(Z_NO_FLUSH);
    P += Piece;
    Left -= Piece;
  }
  // Counted only after every piece was consumed; a throw leaves FBytesIn unchanged.
  FBytesIn += Count;
  return Count;
}

void TZCompressionStream::Finish() {
  if (!FState) return;
  FState->Z.next_in = nullptr;
  FState->Z.avail_in = 0;
  Pump(Z_FINISH);
  // The bytes left in the buffer after the last full-buffer write: 70000 bytes of output leave
  // 70000 - 65536 = 4464 here.
  std::size_t Pending = kOutBufferSize - FState->Z.avail_out;
  if (Pending) FDest.Write(FState->Out.get(), static_cast<std::int64_t>(Pending));
  TState* S = FState;
  // FState is cleared before the release, so a second Finish (or the destructor's) returns at once
  // and Write raises.
  FState = nullptr;
  ReleaseState(S);
}

std::int64_t TZCompressionStream::Read(void*, std::int64_t) {
  throw EZCompressionError(Z_STREAM_ERROR, "Invalid ZStream operation!");
}

std::int64_t TZCompressionStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  // Only the position query succeeds, and it reports input bytes, not compressed output.
  if (Offset == 0 && Origin == TSeekOrigin::soCurrent) return FBytesIn;
  throw EZCompressionError(Z_STREAM_ERROR, "Invalid ZStream operation!");
}

std::int64_t TZCompressionStream::Size() { throw EZCompressionError(Z_STREAM_ERROR, "Invalid ZStream operation!"); }

void TZCompressionStream::CompressInto(std::string& Out, const void* Data, std::size_t Size, TZCompressionLevel Level,
                                       bool Gzip) {
  // Window bits of MAX_WBITS + 16 select the gzip wrapper, and plain MAX_WBITS the zlib wrapper.
  TState* S = AcquireState(ZLevelOf(Level), Gzip ? MAX_WBITS + 16 : MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  try {
    z_stream& Z = S->Z;
    std::size_t Start = Out.size();
    // deflateBound gives the largest possible output for Size input bytes, so one deflate call
    // normally finishes the job; 18 more bytes are reserved in gzip mode.
    std::size_t Bound = deflateBound(&Z, static_cast<uLong>(Size)) + (Gzip ? 18 : 0);
    Out.resize(Start + Bound);
    Z.next_in = static_cast<Bytef*>(const_cast<void*>(Data));
    Z.avail_in = static_cast<uInt>(Size);
    Z.next_out = reinterpret_cast<Bytef*>(Out.data() + Start);
    Z.avail_out = static_cast<uInt>(Bound);
    int Rc = deflate(&Z, Z_FINISH);
    // If the bound was too small, Out grows by 64 KiB per round and deflate goes on where it
    // stopped. Used counts the bytes already in Out, including whatever Out held before Start.
    while (Rc == Z_OK || Rc == Z_BUF_ERROR) {
      if (Z.avail_out != 0 && Rc == Z_BUF_ERROR) RaiseZ(Rc);
      std::size_t Used = Out.size() - Z.avail_out;
      Out.resize(Out.size() + 65536);
      Z.next_out = reinterpret_cast<Bytef*>(Out.data() + Used);
      Z.avail_out = static_cast<uInt>(Out.size() - Used);
      Rc = deflate(&Z, Z_FINISH);
    }
    if (Rc != Z_STREAM_END) RaiseZ(Rc);
    // Trims the unused tail, so Out ends right after the compressed data.
    Out.resize(Out.size() - Z.avail_out);
  } catch (...) {
    // A state that failed here is deleted rather than returned to the cache.
    delete S;
    throw;
  }
  ReleaseState(S);
}

}  // namespace norva
