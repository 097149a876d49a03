// The moment a conversion has read its source: a batch runner holds back
// the write of an item that would replace a file another item has yet to
// read, and lets a reader of that file go first. The runner hands the hook
// to each conversion it starts, in its request.
#pragma once

namespace pixmill {

// Called on the converting thread, at most once per conversion, once the
// source has been read and before anything is written. It may block until
// the write may go ahead; it never throws. An empty hook does nothing.
struct SourceReadHook {
  void (*call)(void* context) = nullptr;
  void* context = nullptr;

  void operator()() const {
    if (call) call(context);
  }
};

}  // namespace pixmill
