// The rule that widgets are touched on the window thread only.
//
// Every public operation of the wrappers in this folder starts with CheckWindowThread. A
// call from another thread is a programming error: the debug build writes it to the trace
// log and to standard error and stops the process there, where the fault is, instead of
// letting GTK corrupt its state later. The release build checks nothing.
#pragma once

namespace Windows {

#ifdef NDEBUG
inline void CheckWindowThread(const char* /*function*/) {}
#else
void CheckWindowThread(const char* function);
#endif

}  // namespace Windows
