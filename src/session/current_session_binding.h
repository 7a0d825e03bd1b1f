#pragma once

namespace norva {

class TExtThread;

// Binds a session as the current session of the calling thread for its
// lifetime and restores the previous binding afterwards.
class TCurrentSessionBinding {
public:
  explicit TCurrentSessionBinding(TExtThread* session);
  ~TCurrentSessionBinding();
  TCurrentSessionBinding(const TCurrentSessionBinding&) = delete;
  TCurrentSessionBinding& operator=(const TCurrentSessionBinding&) = delete;

private:
  TExtThread* FPrevious;
};

}  // namespace norva
