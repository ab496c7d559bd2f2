// savez_npz and load_npz: named arrays in one ZIP archive of NPY members.
#include <set>
#include <string>
#include <vector>

#include "binding/arrays.h"
#include "binding/convert.h"
#include "binding/declare.h"
#include "io/file_kernels.h"
#include "io/io_bodies.h"
#include "io/npy_kernels.h"
#include "io/npz_kernels.h"
#include "io/zip_kernels.h"

namespace th {
namespace {

constexpr std::string_view kSuffix = ".npy";

bool ends_with_suffix(std::string_view name) {
    return name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

// Item i of a list read inside its critical section, or nothing once i
// reaches the smaller of the starting and the current length.
PyRef list_item(PyObject* list, Py_ssize_t i, Py_ssize_t start_length) {
    PyObject* item = nullptr;
    Py_BEGIN_CRITICAL_SECTION(list);
    if (i < start_length && i < PyList_GET_SIZE(list)) item = Py_NewRef(PyList_GET_ITEM(list, i));
    Py_END_CRITICAL_SECTION();
    return PyRef::steal(item);
}

// One member, checked in full before the archive is created: the item is
// held, and borrowed (shared) until the save ends, so its values stay as
// they are while they stream into the file, without a copy.
struct PendingMember {
    std::string name;
    std::string preamble;
    PyRef item;
    SharedBorrow borrow;
    const F64Array* values;  // the real part
};

// An array item, held and borrowed.
PendingMember borrowed_member(PyRef item) {
    if (!is_ndarray(item.get())) throw wrong_class_error(item.get(), "ndarray");
    NdArrayObject* array = as_ndarray(item.get());
    SharedBorrow borrow(array->borrow);
    return PendingMember{{}, {}, std::move(item), std::move(borrow), &array->value.data};
}

}  // namespace

PyObject* io_savez_npz(PyObject*, const Arguments& args) {
    const std::string path = io::filename_arg(args[0]);
    PyObject* arrays = args[1].object();
    PyObject* names = args[2].object();
    if (!PyList_Check(arrays)) throw wrong_class_error(arrays, "list");
    if (!PyList_Check(names)) throw wrong_class_error(names, "list");
    const Py_ssize_t array_count = list_length(arrays), name_count = list_length(names);
    if (array_count != name_count) throw_value_error("arrays and names length mismatch");

    // Every item, name and member is checked before the file is touched, so
    // a bad one leaves an existing file as it was.
    std::vector<PendingMember> members;
    std::set<std::string> used;
    for (Py_ssize_t i = 0;; ++i) {
        PyRef array_item = list_item(arrays, i, array_count);
        if (!array_item) break;
        PyRef name_item = list_item(names, i, name_count);
        if (!name_item) break;
        PendingMember m = borrowed_member(std::move(array_item));
        m.name = str_text(name_item.get());
        if (!ends_with_suffix(m.name)) m.name += kSuffix;
        io::check_member_name(m.name);
        if (!used.insert(m.name).second) throw_value_error("invalid Zip archive: Duplicate filename: " + m.name);
        m.preamble = io::npy_preamble(m.values->shape());
        if (m.values->size() >= (io::kMaxStoredMember + 1 - m.preamble.size()) / sizeof(double))
            throw_value_error("Large file option has not been set");
        members.push_back(std::move(m));
    }

    io::ZipWriter archive;
    for (const PendingMember& m : members)
        archive.add_stored(m.name, [&m](io::ByteSink& out) { io::write_npy_image(out, m.preamble, *m.values); });
    io::write_file(path, [&](io::ByteSink& out) { archive.write(out); });
    Py_RETURN_NONE;
}

PyObject* io_load_npz(PyObject*, const Arguments& args) {
    const std::string path = io::filename_arg(args[0]);
    std::vector<std::pair<std::string, F64Array>> found = io::read_file(path, [](io::FileReader& file) {
        io::ZipReader archive(file);
        std::vector<std::pair<std::string, F64Array>> arrays;
        for (const io::ZipMember& member : archive.members()) {
            // Every member is opened, so a damaged or encrypted one fails
            // the call whatever its name.
            const std::uint64_t data_start = archive.open(member);
            if (!ends_with_suffix(member.name)) continue;
            std::string_view key = member.name;
            while (ends_with_suffix(key)) key.remove_suffix(kSuffix.size());
            std::optional<F64Array> array = io::read_npy_member(archive, member, data_start);
            if (array) arrays.emplace_back(std::string(key), std::move(*array));
        }
        return arrays;
    });
    PyRef list = check_ref(PyList_New(0));
    for (auto& [key, array] : found) {
        PyRef name = PyRef::steal(text_to_str(key));
        PyRef value = check_ref(wrap_ndarray(std::move(array)));
        PyRef pair = check_ref(PyTuple_Pack(2, name.get(), value.get()));
        if (PyList_Append(list.get(), pair.get()) < 0) throw_fetched();
    }
    return list.release();
}

}  // namespace th
