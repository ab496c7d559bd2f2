#include "buffer/interface_bodies.h"

#include "binding/convert.h"
#include "buffer/buffer_kernels.h"

namespace th {

PyObject* array_interface_dict(const F64Array& data, PyObject* typestr_text) {
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(typestr_text, &length);
    if (!utf8) throw_fetched();
    PyRef dict = check_ref(PyDict_New());
    PyRef shape = PyRef::steal(shape_to_tuple(data.shape()));
    if (PyDict_SetItemString(dict.get(), "shape", shape.get()) < 0) throw_fetched();
    if (PyDict_SetItemString(dict.get(), "typestr", typestr_text) < 0) throw_fetched();
    const buffer::Typestr type = buffer::parse_typestr(std::string_view(utf8, static_cast<std::size_t>(length)));
    // Kind and size matter only once there is an element to convert; they
    // are checked before the bytes are reserved, so the product below is at
    // most 8 bytes per element of an array that exists.
    const std::size_t count = data.size();
    if (count > 0 && !buffer::is_supported(type)) buffer::throw_unsupported();
    const std::size_t bytes = count == 0 ? 0 : count * static_cast<std::size_t>(type.size);
    PyRef block = check_ref(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bytes)));
    if (count > 0)
        buffer::encode_elements(data.view(), type,
                                reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(block.get())));
    if (PyDict_SetItemString(dict.get(), "data", block.get()) < 0) throw_fetched();
    PyRef version = check_ref(PyLong_FromLong(3));
    if (PyDict_SetItemString(dict.get(), "version", version.get()) < 0) throw_fetched();
    return dict.release();
}

}  // namespace th
