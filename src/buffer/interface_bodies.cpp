#include "buffer/interface_bodies.h"

#include "binding/convert.h"
#include "buffer/buffer_kernels.h"

namespace th {

namespace {

// The dictionary's keys, made once: a key made from its C text on every call
// costs a string and its hash apiece, more than a small array's conversion.
struct InterfaceKeys {
    PyObject* shape;
    PyObject* typestr;
    PyObject* data;
    PyObject* version;
};

const InterfaceKeys& interface_keys() {
    static const InterfaceKeys keys{
        check(PyUnicode_InternFromString("shape")), check(PyUnicode_InternFromString("typestr")),
        check(PyUnicode_InternFromString("data")), check(PyUnicode_InternFromString("version"))};
    return keys;
}

void set_item(PyObject* dict, PyObject* key, PyObject* value) {
    if (PyDict_SetItem(dict, key, value) < 0) throw_fetched();
}

}  // namespace

PyObject* array_interface_dict(const F64Array& data, PyObject* typestr_text) {
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(typestr_text, &length);
    if (!utf8) throw_fetched();
    const InterfaceKeys& keys = interface_keys();
    PyRef dict = check_ref(PyDict_New());
    PyRef shape = PyRef::steal(shape_to_tuple(data.shape()));
    set_item(dict.get(), keys.shape, shape.get());
    set_item(dict.get(), keys.typestr, typestr_text);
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
    set_item(dict.get(), keys.data, block.get());
    PyRef version = check_ref(PyLong_FromLong(3));
    set_item(dict.get(), keys.version, version.get());
    return dict.release();
}

}  // namespace th
