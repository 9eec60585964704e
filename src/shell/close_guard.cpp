/*
 * Turns a window event into a close verdict, checking under a read lock whether the active session
 * is enforced at this moment.
 */
#include "shell/close_guard.h"

#include "agent/session_mode.h"

namespace tarnwick {

CloseVerdict on_close_requested(WindowEvent event, const SharedAgent* managed, const Clock& clock) {
  if (event != WindowEvent::CloseRequested || managed == nullptr) return CloseVerdict::Allow;
  StateLock guard(*managed, Access::read);
  return enforcing(guard->activeSession, clock()) ? CloseVerdict::Veto : CloseVerdict::Allow;
}

}  // namespace tarnwick
