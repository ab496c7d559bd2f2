// save_npy and load_npy: one array per file, on the calling thread.
#include <cstring>
#include <vector>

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
    // Everything that can fail before writing runs first: the header, and
    // the copy of a layout that is not already row-major.
    const std::string preamble = io::npy_preamble(data.shape());
    std::vector<double> spare;
    const double* values = io::row_major_values(data, spare);
    io::AtomicWriter file(path);
    file.write(preamble);
    file.write(values, data.size() * sizeof(double));
    file.commit();
    Py_RETURN_NONE;
}

PyObject* io_load_npy(PyObject*, const Arguments& args) {
    const std::string path = io::filename_arg(args[0]);
    io::FileReader file(path);
    unsigned char magic[sizeof io::kNpyMagic];
    file.read_exact(magic, sizeof magic);
    if (std::memcmp(magic, io::kNpyMagic, sizeof magic) != 0) throw_value_error("Not a valid .npy file");
    unsigned char version[2];
    file.read_exact(version, sizeof version);
    const std::size_t field = io::npy_length_field_size(version[0], version[1]);
    unsigned char length[4];
    file.read_exact(length, field);
    const std::vector<unsigned char> header = file.read_bytes(io::npy_read_length(length, field));
    Shape shape = io::npy_header_shape(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
    const std::uint64_t count = io::npy_element_count(shape);
    // The values a header declares must be present before room is made for them.
    if (file.regular()) {
        if (io::npy_values_exceed(count, file.remaining())) throw_value_error(io::kShortRead);
        F64Array array = F64Array::uninitialized(std::move(shape));
        file.read_exact(array.origin(), static_cast<std::size_t>(count) * sizeof(double));
        return wrap_ndarray(std::move(array));
    }
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(count, sizeof(double), &bytes)) throw_value_error(io::kShortRead);
    const std::vector<unsigned char> block = file.read_bytes(bytes);
    F64Array array = F64Array::uninitialized(std::move(shape));
    if (count) std::memcpy(array.origin(), block.data(), block.size());
    return wrap_ndarray(std::move(array));
}

}  // namespace th
