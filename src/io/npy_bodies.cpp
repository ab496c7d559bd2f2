// save_npy and load_npy: one array per file, on the calling thread.
#include "binding/arrays.h"
#include "binding/declare.h"
#include "io/file_kernels.h"
#include "io/io_bodies.h"
#include "io/npy_kernels.h"

namespace th {

std::string io::filename_arg(const Param& p) {
    return with_note(p, [](PyObject* object) {
        if (!PyUnicode_Check(object)) throw wrong_class_error(object, "str");
        PyRef encoded = check_ref(PyUnicode_EncodeFSDefault(object));
        return std::string(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
    });
}

PyObject* io_save_npy(PyObject*, const Arguments& args) {
    const std::string path = io::filename_arg(args[0]);
    ArrayArg a(args[1]);
    const F64Array& data = a->data;
    // The header, which may fail, comes before the file is touched.
    const std::string preamble = io::npy_preamble(data.shape());
    io::write_file(path, [&](io::ByteSink& out) { io::write_npy_image(out, preamble, data); });
    Py_RETURN_NONE;
}

PyObject* io_load_npy(PyObject*, const Arguments& args) {
    const std::string path = io::filename_arg(args[0]);
    return wrap_ndarray(io::read_file(path, [](io::FileReader& file) { return io::npy_file_array(file); }));
}

}  // namespace th
