// What the file group's bodies share: the filename argument.
#pragma once

#include <string>

#include "binding/binding.h"

namespace th::io {

// The path of a `str` argument, encoded as the interpreter encodes names
// for open() (undecodable bytes kept through surrogateescape). Anything but
// a str is refused with the note naming the parameter.
std::string filename_arg(PyObject* object);

}  // namespace th::io
