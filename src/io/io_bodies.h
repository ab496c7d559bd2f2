// What the file group's bodies share: the filename argument and the answer
// to a signal.
#pragma once

#include <string>

#include "binding/binding.h"
#include "core/f64array.h"

namespace th::io {

// The path of a `str` parameter, encoded as the interpreter encodes names
// for open() (undecodable bytes kept through surrogateescape). Anything but
// a str is refused with the note naming the parameter.
std::string filename_arg(const Param& p);

// What a file call does when a signal interrupts a blocking system call:
// runs the interpreter's signal handlers and stops with their exception
// (a KeyboardInterrupt), or lets the call go on when they raise none.
void run_signal_handlers();

}  // namespace th::io
