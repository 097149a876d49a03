/*
 * Keeps one rule per thread; each scope saves the rule it replaces, so nested scopes must end in
 * reverse order.
 */
#include "engine/existing_output.h"

namespace pixmill {

namespace {

thread_local ExistingOutput currentRule = ExistingOutput::Replace;

}  // namespace

ExistingOutput CurrentExistingOutput() { return currentRule; }

ExistingOutputScope::ExistingOutputScope(ExistingOutput rule) : previous_(currentRule) {
  currentRule = rule;
}

ExistingOutputScope::~ExistingOutputScope() { currentRule = previous_; }

}  // namespace pixmill
