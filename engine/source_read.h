// The moment a conversion has read its source: a batch runner holds back
// the write of an item that would replace a file another item has yet to
// read, and lets a reader of that file go first. The runner hands the hook
// to each conversion it starts, in its request.
#pragma once

namespace pixmill {

// Called on the converting thread, at most once per conversion, once the
// source has been read (its picture loaded, or found unreadable) and before
// anything is written. It may block until the write may go ahead; false
// when the write must not happen at all (the run was stopped and the file
// it would replace is a source no item will now read). It never throws.
// An empty hook lets every write go ahead.
struct SourceReadHook {
  bool (*call)(void* context) = nullptr;
  void* context = nullptr;

  bool operator()() const { return !call || call(context); }
};

}  // namespace pixmill
