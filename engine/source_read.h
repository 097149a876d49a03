// The moment a conversion has read its source: a batch runner holds back
// the write of an item that would replace a file another item has yet to
// read, and lets a reader of that file go first. The hook is per thread,
// like the conversion report, so the entry points keep their signatures.
#pragma once

namespace pixmill {

// Called on the converting thread, at most once per conversion, once the
// source has been read (its picture loaded, or found unreadable) and before
// anything is written. It may block until the write may go ahead; false
// when the write must not happen at all (the run was stopped and the file
// it would replace is a source no item will now read).
using SourceReadHook = bool (*)(void* context);

// Installs `hook` for the conversions of this thread until the scope ends.
class SourceReadScope {
 public:
  SourceReadScope(SourceReadHook hook, void* context);
  ~SourceReadScope();
  SourceReadScope(const SourceReadScope&) = delete;
  SourceReadScope& operator=(const SourceReadScope&) = delete;

 private:
  SourceReadHook previousHook_;
  void* previousContext_;
};

// Called by the conversion frame when the source has been read; runs this
// thread's hook, if any. False: write nothing, the conversion ends here.
// Never throws.
bool SourceRead();

}  // namespace pixmill
