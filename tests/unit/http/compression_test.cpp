// Response compression: encoding choice, thresholds, file types, formats
// (checked by inflating with zlib), totals, the stream's refusals and the
// cache of compressed files.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "http/compression.h"
#include "http/http_request_info.h"
#include "http/http_response_info.h"
#include "platform/memory_stream.h"

using namespace norva;

namespace {

// Inflates a gzip (Gzip) or zlib body; fails the test on any zlib error.
std::string Inflate(const std::string& Data, bool Gzip) {
  // Inflates with zlib. A window of 16 + MAX_WBITS makes zlib expect the gzip wrapper, and plain
  // MAX_WBITS makes it expect the zlib wrapper that "deflate" bodies carry.
  z_stream Z{};
  EXPECT_EQ(inflateInit2(&Z, Gzip ? 16 + MAX_WBITS : MAX_WBITS), Z_OK);
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
  Z.avail_in = static_cast<uInt>(Data.size());
  std::string Out;
  char Buf[16384];
  int Rc;
  do {
    Z.next_out = reinterpret_cast<Bytef*>(Buf);
    Z.avail_out = sizeof(Buf);
    // Each pass fills at most one 16 KB buffer. Z_OK means more may follow, so the loop runs until
    // zlib returns anything else. A truncated body ends with Z_BUF_ERROR, which the check below
    // reports.
    Rc = inflate(&Z, Z_NO_FLUSH);
    // Keeps only the bytes this pass produced: the buffer size minus the room zlib left unused.
    Out.append(Buf, sizeof(Buf) - Z.avail_out);
  } while (Rc == Z_OK);
  EXPECT_EQ(Rc, Z_STREAM_END);
  EXPECT_EQ(Z.avail_in, 0u);  // nothing after the end of the stream
  inflateEnd(&Z);
  return Out;
}

std::string SampleText(std::size_t Size) {
  std::string S;
  while (S.size() < Size) S += "Ext.getCmp('O1A').setValue(\"printer " + std::to_string(S.size() % 97) + "\");";
  // Cuts the repeated phrase to exactly Size characters, so thresholds can be probed at one byte
  // of precision.
  S.resize(Size);
  return S;
}

struct TTempDir {
  std::filesystem::path Path;
  TTempDir() {
    // The process id plus the object's address keeps parallel test processes and several live
    // TTempDir objects from sharing a directory.
    Path = std::filesystem::temp_directory_path() / ("norva_http_test_" + std::to_string(::getpid()) + "_" +
                                                     std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(Path);
  }
  ~TTempDir() { std::filesystem::remove_all(Path); }
  std::string Write(const std::string& Name, const std::string& Content) const {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(Path / Name, std::ios::binary) << Content;
    return (Path / Name).string();
  }
};

}  // namespace

TEST(HttpCompression, EncodingChoice) {
  struct Case {
    const char* AcceptEncoding;
    const char* Expected;
  } Cases[] = {{"gzip, deflate, br", "gzip"},
               {"deflate, gzip", "gzip"},
               {"DEFLATE", "deflate"},
               {"Deflate;q=1", "deflate"},
               {"br", ""},
               {"", ""},
               {"identity", ""},
               {"x-GZIP", "gzip"}};
  TNorvaHTTPCompression C;
  for (const auto& K : Cases) EXPECT_EQ(C.ChooseEncoding(K.AcceptEncoding), K.Expected) << K.AcceptEncoding;
  bool Gzip, Any;
  // Any is set by any supported encoding, Gzip only by gzip itself, so "deflate" gives false/true.
  TNorvaHTTPCompression::ParseAcceptEncoding("deflate", Gzip, Any);
  EXPECT_FALSE(Gzip);
  EXPECT_TRUE(Any);
  // A level of zcNone turns off the choice as fully as SetEnabled(false) below.
  C.SetLevel(TZCompressionLevel::zcNone);
  EXPECT_EQ(C.ChooseEncoding("gzip"), "");
  C.SetLevel(TZCompressionLevel::zcMax);
  C.SetEnabled(false);
  EXPECT_EQ(C.ChooseEncoding("gzip"), "");
}

TEST(HttpCompression, CompressResponseThresholdFormatsAndTotals) {
  struct Case {
    const char* AcceptEncoding;
    std::size_t Size;
    TZCompressionLevel Level;
    const char* Encoding;  // "" = left uncompressed
  } Cases[] = {
      {"gzip, deflate", 512, TZCompressionLevel::zcMax, ""},
      {"gzip, deflate", 513, TZCompressionLevel::zcMax, "gzip"},
      {"deflate", 4000, TZCompressionLevel::zcMax, "deflate"},
      {"deflate", 4000, TZCompressionLevel::zcFastest, "deflate"},
      {"gzip", 4000, TZCompressionLevel::zcDefault, "gzip"},
      {"gzip", 4000, TZCompressionLevel::zcNone, ""},
  };
  for (const auto& K : Cases) {
    TNorvaHTTPCompression C;
    C.SetLevel(K.Level);
    TIdHTTPRequestInfo Req;
    Req.RawHeaders().AddValue("Accept-Encoding", K.AcceptEncoding);
    Req.ProcessHeaders();
    TIdHTTPResponseInfo Resp(&Req);
    std::string Text = SampleText(K.Size);
    Resp.SetContentText(Text);
    C.CompressResponse(Req, Resp);
    SCOPED_TRACE(std::string(K.AcceptEncoding) + " " + std::to_string(K.Size));
    EXPECT_EQ(Resp.ContentEncoding(), K.Encoding);
    // An uncompressed answer still counts in the totals, with the same size before and after.
    if (std::string(K.Encoding).empty()) {
      EXPECT_EQ(Resp.ContentText(), Text);
      EXPECT_EQ(Resp.ContentStream(), nullptr);
      EXPECT_EQ(C.TotalBefore(), static_cast<std::int64_t>(K.Size));
      EXPECT_EQ(C.TotalAfter(), static_cast<std::int64_t>(K.Size));
      continue;
    }
    // A compressed answer moves into a stream, and the text is emptied so the body is not sent
    // twice.
    ASSERT_NE(Resp.ContentStream(), nullptr);
    EXPECT_EQ(Resp.ContentText(), "");
    std::string Body = Resp.ContentStream()->ReadToEnd();
    EXPECT_EQ(Resp.ContentLength(), static_cast<std::int64_t>(Body.size()));
    bool Gzip = std::string(K.Encoding) == "gzip";
    if (Gzip) {
      // The body must start with the gzip magic bytes 0x1F 0x8B, or with 0x78 for a zlib-wrapped
      // deflate body.
      EXPECT_EQ(static_cast<unsigned char>(Body[0]), 0x1F);
      EXPECT_EQ(static_cast<unsigned char>(Body[1]), 0x8B);
    } else {
      EXPECT_EQ(static_cast<unsigned char>(Body[0]), 0x78);
    }
    EXPECT_EQ(Inflate(Body, Gzip), Text);
    EXPECT_EQ(C.TotalBefore(), static_cast<std::int64_t>(K.Size));
    EXPECT_EQ(C.TotalAfter(), static_cast<std::int64_t>(Body.size()));
    // Ratio is the share saved. For example, 4000 characters compressed to 400 bytes give 1 -
    // 400/4000 = 0.9.
    EXPECT_NEAR(C.Ratio(), 1.0 - double(Body.size()) / double(K.Size), 1e-9);
  }
}

TEST(HttpCompression, ResponseRulesThatLeaveTheAnswerAlone) {
  // No Accept-Encoding: nothing happens, totals unchanged.
  TNorvaHTTPCompression C;
  TIdHTTPRequestInfo Plain;
  TIdHTTPResponseInfo R1(&Plain);
  R1.SetContentText(SampleText(2000));
  // Without Accept-Encoding the answer is not even counted: TotalBefore stays 0.
  C.CompressResponse(Plain, R1);
  EXPECT_EQ(R1.ContentText().size(), 2000u);
  EXPECT_EQ(C.TotalBefore(), 0);

  TIdHTTPRequestInfo Req;
  Req.RawHeaders().AddValue("Accept-Encoding", "gzip");
  Req.ProcessHeaders();
  // The threshold counts characters, not bytes: 300 two-byte characters.
  std::string Wide;
  // Each pass appends the two-byte UTF-8 form of one character: 600 bytes in all, but only 300
  // characters, which is under the 513-character threshold.
  for (int I = 0; I < 300; ++I) Wide += "\xC3\xA9";
  TIdHTTPResponseInfo R2(&Req);
  R2.SetContentText(Wide);
  C.CompressResponse(Req, R2);
  EXPECT_EQ(R2.ContentEncoding(), "");
  // A stream already set is not touched; coResponseText off compresses nothing.
  TIdHTTPResponseInfo R3(&Req);
  R3.SetContentStream(std::make_unique<TNorvaMemoryStream>(SampleText(3000)));
  C.CompressResponse(Req, R3);
  EXPECT_EQ(R3.ContentEncoding(), "");
  // SetOptions replaces the whole set, so coResponseText is dropped here and text answers stay as
  // they are.
  C.SetOptions({THTTPCompressionOption::coTextFilesOnly});
  TIdHTTPResponseInfo R4(&Req);
  R4.SetContentText(SampleText(3000));
  C.CompressResponse(Req, R4);
  EXPECT_EQ(R4.ContentEncoding(), "");
  EXPECT_EQ(R4.ContentText().size(), 3000u);
}

TEST(HttpCompression, CompressFileByMimeType) {
  TTempDir Dir;
  std::string Content = SampleText(10000);
  std::string Png = Dir.Write("x.png", Content);
  std::string Js = Dir.Write("a.js", Content);
  struct Case {
    bool TextOnly;
    std::string File;
    const char* Mime;
    const char* Encoding;
  } Cases[] = {{true, Png, "image/x-png", ""},
               {false, Png, "image/x-png", "gzip"},
               {true, Js, "text/javascript", "gzip"},
               {true, Js, "TEXT/JAVASCRIPT", "gzip"}};
  for (const auto& K : Cases) {
    TNorvaHTTPCompression C;
    if (!K.TextOnly) C.SetOptions({THTTPCompressionOption::coResponseText});
    std::string Enc = "unset";
    auto S = C.CompressFile("gzip", K.File, K.Mime, Enc);
    SCOPED_TRACE(K.Mime);
    EXPECT_EQ(Enc, K.Encoding);
    std::string Body = S->ReadToEnd();
    EXPECT_EQ(std::string(K.Encoding).empty() ? Body : Inflate(Body, true), Content);
    // Files count in the totals whether or not they were compressed.
    EXPECT_EQ(C.TotalBefore(), 10000);
    EXPECT_EQ(C.TotalAfter(), static_cast<std::int64_t>(Body.size()));
  }
  TNorvaHTTPCompression C;
  std::string Enc;
  // A missing file raises rather than returning an empty stream.
  EXPECT_THROW(C.CompressFile("gzip", (Dir.Path / "missing.js").string(), "text/javascript", Enc), std::exception);
  auto T = C.CompressText("deflate", Content, Enc);
  EXPECT_EQ(Enc, "deflate");
  EXPECT_EQ(Inflate(T->ReadToEnd(), false), Content);
}

TEST(HttpCompression, StreamFormatsRefusalsAndReuse) {
  std::string Text = SampleText(300000);     // several output buffers
  for (int Round = 0; Round < 3; ++Round) {  // later rounds reuse the thread's deflate state
    for (bool Gzip : {true, false}) {
      TNorvaMemoryStream Out;
      {
        std::unique_ptr<TZCompressionStream> Z =
            Gzip ? std::make_unique<TZCompressionStream>(Out, TZCompressionLevel::zcMax, 31, 8, Z_DEFAULT_STRATEGY)
                 : std::make_unique<TZCompressionStream>(Out, TZCompressionLevel::zcMax);
        for (std::size_t I = 0; I < Text.size(); I += 7000) Z->WriteString(Text.substr(I, 7000));
        // Position counts the uncompressed bytes written, not the compressed output.
        EXPECT_EQ(Z->Position(), static_cast<std::int64_t>(Text.size()));
        char B;
        try {
          Z->Read(&B, 1);
          ADD_FAILURE() << "Read must raise";
        } catch (const EZCompressionError& E) {
          EXPECT_STREQ(E.what(), "Invalid ZStream operation!");
        }
        EXPECT_THROW(Z->Seek(1, TSeekOrigin::soBeginning), EZCompressionError);
      }  // freeing finishes the stream
      // Out is read only after Z has been destroyed, because the final deflate block and trailer
      // are written on destruction.
      EXPECT_EQ(Inflate(Out.Data(), Gzip), Text);
      // The streaming form and the one-shot form give the same bytes.
      EXPECT_EQ(Out.Data(),
                TNorvaHTTPCompression::CompressBytes(Text, Gzip ? "gzip" : "deflate", TZCompressionLevel::zcMax));
    }
  }
  // Even empty input yields a complete gzip stream that inflates to nothing.
  EXPECT_EQ(Inflate(TNorvaHTTPCompression::CompressBytes("", "gzip", TZCompressionLevel::zcMax), true), "");
}

TEST(HttpCompressedFileCache, SameBytesAsUncachedAndInvalidatedByChange) {
  TTempDir Dir;
  std::string Content = SampleText(200000);
  std::string File = Dir.Write("ext-all.js", Content);
  TNorvaCompressedFileCache Cache(1 << 20);
  TNorvaHTTPCompression C;
  for (const char* Enc : {"gzip", "deflate"}) {
    std::string UsedEnc;
    std::string Direct = C.CompressFile(Enc, File, "text/javascript", UsedEnc)->ReadToEnd();
    // The cache key takes in the file, its size, its modification time, the encoding and the
    // level. The second identical call must return the very same shared buffer.
    auto A = Cache.Get(File, 200000, 17.5, Enc, TZCompressionLevel::zcMax);
    auto B = Cache.Get(File, 200000, 17.5, Enc, TZCompressionLevel::zcMax);
    EXPECT_EQ(*A, Direct) << Enc;
    EXPECT_EQ(A.get(), B.get()) << Enc;  // second call is a hit
  }
  // One compression per encoding; hits add nothing to the count.
  EXPECT_EQ(Cache.CompressionCount(), 2);
  // Another modification time means another version of the file.
  std::string Changed = SampleText(200000);
  Changed[0] = '#';
  Dir.Write("ext-all.js", Changed);
  // The new modification time (18.0) misses the cache, so the changed content is compressed afresh
  // and the count rises to 3.
  auto N = Cache.Get(File, 200000, 18.0, "gzip", TZCompressionLevel::zcMax);
  EXPECT_EQ(Inflate(*N, true), Changed);
  EXPECT_EQ(Cache.CompressionCount(), 3);
  // A size that no longer matches the file is refused, and nothing is cached.
  EXPECT_THROW(Cache.Get(File, 5, 19.0, "gzip", TZCompressionLevel::zcMax), std::exception);
  // A missing file and an unsupported encoding ("br") both raise.
  EXPECT_THROW(Cache.Get((Dir.Path / "none.js").string(), 1, 1, "gzip", TZCompressionLevel::zcMax), std::exception);
  EXPECT_THROW(Cache.Get(File, 200000, 18.0, "br", TZCompressionLevel::zcMax), std::exception);
}

TEST(HttpCompressedFileCache, StaysWithinItsBudget) {
  TTempDir Dir;
  // Incompressible-ish content so each entry has a known large size.
  std::string Noise;
  std::uint32_t X = 12345;
  for (int I = 0; I < 30000; ++I) {
    // A linear congruential step. Only its top byte is kept, which gives bytes that gzip barely
    // shrinks, so each entry stays near 30 KB.
    X = X * 1103515245 + 12345;
    Noise.push_back(static_cast<char>(X >> 24));
  }
  TNorvaCompressedFileCache Cache(130000);  // room for four entries of ~30 KB
  std::vector<std::shared_ptr<const std::string>> Held;
  for (int I = 0; I < 6; ++I) {
    std::string F = Dir.Write("f" + std::to_string(I) + ".bin", Noise);
    Held.push_back(Cache.Get(F, 30000, I, "gzip", TZCompressionLevel::zcFastest));
    // The budget must hold after every insert, not just at the end.
    EXPECT_LE(Cache.CachedBytes(), 130000);
  }
  // Six inserts of about 30 KB into 130000 bytes leave four entries, so two were evicted.
  EXPECT_EQ(Cache.EntryCount(), 4);
  // Evicted data stays valid for whoever still holds it.
  EXPECT_EQ(Inflate(*Held[0], true), Noise);
  // An entry larger than a quarter of the budget is returned but not kept.
  TNorvaCompressedFileCache Small(100000);
  std::string F = Dir.Write("big.bin", Noise);
  EXPECT_EQ(Inflate(*Small.Get(F, 30000, 1, "gzip", TZCompressionLevel::zcFastest), true), Noise);
  EXPECT_EQ(Small.EntryCount(), 0);
}

TEST(HttpCompressedFileCache, ConcurrentRequestsCompressOnce) {
  TTempDir Dir;
  std::string Content = SampleText(2000000);
  std::string File = Dir.Write("ext-all.js", Content);
  TNorvaCompressedFileCache Cache;
  std::vector<std::thread> Threads;
  std::vector<std::shared_ptr<const std::string>> Results(8);
  std::atomic<bool> Go{false};
  for (int I = 0; I < 8; ++I)
    Threads.emplace_back([&, I] {
      while (!Go) std::this_thread::yield();
      Results[I] = Cache.Get(File, 2000000, 1.0, "gzip", TZCompressionLevel::zcMax);
    });
  Go = true;
  for (auto& T : Threads) T.join();
  // A count of 1 and one shared pointer mean the later callers waited for the first compression
  // instead of running their own.
  EXPECT_EQ(Cache.CompressionCount(), 1);
  for (auto& R : Results) EXPECT_EQ(R.get(), Results[0].get());
  EXPECT_EQ(Inflate(*Results[0], true), Content);
}
