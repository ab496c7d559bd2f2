// save_text and load_text: arrays as lines of decimal numbers.
#include <optional>
#include <string>

#include "binding/arrays.h"
#include "binding/declare.h"
#include "io/file_kernels.h"
#include "io/io_bodies.h"
#include "io/text_kernels.h"

namespace th {
PyObject* io_save_text(PyObject*, const Arguments& args) {
    const std::string path = io::filename_arg(args[0]);
    ArrayArg a(args[1]);
    const std::string fmt = text_arg(args[2]);
    const std::string delimiter = text_arg(args[3]);
    const F64Array& data = a->data;
    // The format decides one thing, integers or exponent form; a precision in it has no effect on
    // the text.
    const bool integer = io::text_format_is_integer(fmt);
    // The producer may run twice, once to count the bytes and once to write them, so it must
    // change nothing it captures.
    io::write_file(path, [&](io::ByteSink& out) { io::write_text_lines(out, data, integer, delimiter); });
    Py_RETURN_NONE;
}

PyObject* io_load_text(PyObject*, const Arguments& args) {
    const std::string path = io::filename_arg(args[0]);
    std::optional<std::string> delimiter;
    // None leaves the delimiter absent, which splits at white space, while an empty string is a
    // delimiter too and cuts between characters.
    if (!args[1].is_none()) delimiter = text_arg(args[1]);
    const std::uint64_t skiprows = u64_arg(args[2]);
    return wrap_ndarray(
        io::read_file(path, [&](io::FileReader& file) { return io::read_text_array(file, delimiter, skiprows); }));
}

}  // namespace th
