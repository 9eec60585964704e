#pragma once

namespace tarnwick::platform {

// Makes standard error write every byte at once and unchanged, whatever it is connected to:
// the Windows C runtime buffers it fully unless it is a console and turns "\n" into "\r\n".
// Called first thing in main, before any thread writes to it.
void make_standard_error_immediate();

}  // namespace tarnwick::platform
