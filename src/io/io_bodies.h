// What the file group's bodies share: the filename argument, the answer
// to a signal, and the values of an array in the order files hold them.
#pragma once

#include <string>
#include <vector>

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

// The values of `data` in logical row-major order: its own storage when it
// is laid out so, else a copy kept in `spare`.
inline const double* row_major_values(const F64Array& data, std::vector<double>& spare) {
    // An empty array has no values to order (and its vast axes, as in
    // (0, 2**32, 2**32), are no layout to ask about).
    if (data.size() == 0 || data.is_row_major()) return data.origin();
    spare = data.to_vector();
    return spare.data();
}

}  // namespace th::io
