/*
 * Keeps a hook and its context per thread; a scope installs its pair and restores the previous
 * one, so nested scopes must end innermost first.
 */
#include "engine/source_read.h"

namespace pixmill {

namespace {

thread_local SourceReadHook currentHook = nullptr;
thread_local void* currentContext = nullptr;

}  // namespace

SourceReadScope::SourceReadScope(SourceReadHook hook, void* context)
    : previousHook_(currentHook), previousContext_(currentContext) {
  currentHook = hook;
  currentContext = context;
}

SourceReadScope::~SourceReadScope() {
  currentHook = previousHook_;
  currentContext = previousContext_;
}

// True when no hook is set.
bool SourceRead() { return !currentHook || currentHook(currentContext); }

}  // namespace pixmill
