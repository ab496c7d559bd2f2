#include "ndarray/buffer_export.h"

#include <memory>
#include <vector>

#include "binding/arrays.h"
#include "buffer/interface_bodies.h"

namespace th {
namespace {

// What a view points its shape and strides at; the view owns it through
// `internal` until its release.
struct ExportedLayout {
    std::vector<Py_ssize_t> shape;
    std::vector<Py_ssize_t> strides;  // in bytes
};

// The address an empty array exports: consumers may not take a null buffer.
alignas(double) const unsigned char kEmptyExport[sizeof(double)] = {};

// Row-major (first == false) or column-major (first == true) contiguity of
// byte strides; axes of length 1 have no say, and an empty array is both.
bool contiguous(const ExportedLayout& layout, bool column_major) {
    const std::size_t nd = layout.shape.size();
    for (Py_ssize_t length : layout.shape)
        if (length == 0) return true;
    Py_ssize_t expected = sizeof(double);
    for (std::size_t k = 0; k < nd; ++k) {
        const std::size_t d = column_major ? k : nd - 1 - k;
        if (layout.shape[d] == 1) continue;
        if (layout.strides[d] != expected) return false;
        expected *= layout.shape[d];
    }
    return true;
}

bool requested(int flags, int bits) { return (flags & bits) == bits; }

}  // namespace

int ndarray_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    if (!view) throw Error(ErrorKind::Buffer, "View is null");
    if (requested(flags, PyBUF_WRITABLE)) throw Error(ErrorKind::Buffer, "Object is not writable");
    NdArrayObject* array = as_ndarray(self);
    auto layout = std::make_unique<ExportedLayout>();
    const double* origin = nullptr;
    std::size_t count = 0;
    {
        SharedBorrow borrow(array->borrow);
        const F64Array& data = array->value.data;
        for (std::size_t d = 0; d < data.ndim(); ++d) {
            // Only an empty array can have a length or a stride past the
            // signed range (as in (2**64 - 1, 0)); a view cannot describe it.
            Py_ssize_t stride = 0;
            if (data.shape()[d] > static_cast<std::size_t>(PY_SSIZE_T_MAX) ||
                __builtin_mul_overflow(data.strides()[d], Py_ssize_t{sizeof(double)}, &stride))
                throw Error(ErrorKind::Buffer, "array too large to export");
            layout->shape.push_back(static_cast<Py_ssize_t>(data.shape()[d]));
            layout->strides.push_back(stride);
        }
        origin = data.origin();
        count = data.size();
        // Counted while the borrow keeps resize out: a resize either ran
        // before (and this view shows its storage) or meets the count.
        array->exports.fetch_add(1, std::memory_order_acq_rel);
    }
    struct Uncount {
        NdArrayObject* array;
        ~Uncount() {
            if (array) array->exports.fetch_sub(1, std::memory_order_acq_rel);
        }
    } uncount{array};

    const bool row_major = contiguous(*layout, false);
    if (!row_major && (!requested(flags, PyBUF_STRIDES) || requested(flags, PyBUF_C_CONTIGUOUS)))
        throw Error(ErrorKind::Buffer, "underlying buffer is not C-contiguous");
    if (requested(flags, PyBUF_F_CONTIGUOUS) && !contiguous(*layout, true))
        throw Error(ErrorKind::Buffer, "underlying buffer is not Fortran contiguous");
    if (requested(flags, PyBUF_ANY_CONTIGUOUS) && !row_major && !contiguous(*layout, true))
        throw Error(ErrorKind::Buffer, "underlying buffer is not contiguous");

    const bool with_shape = requested(flags, PyBUF_ND);
    const std::size_t nd = layout->shape.size();
    view->buf = count ? static_cast<void*>(const_cast<double*>(origin))
                      : static_cast<void*>(const_cast<unsigned char*>(kEmptyExport));
    view->len = static_cast<Py_ssize_t>(count * sizeof(double));
    view->itemsize = sizeof(double);
    view->readonly = 1;
    view->format = requested(flags, PyBUF_FORMAT) ? const_cast<char*>("d") : nullptr;
    // Without a shape a consumer reads the block as one flat run; it reads
    // the shape list whenever ndim is 2 or more, so ndim says 1 then.
    view->ndim = with_shape ? static_cast<int>(nd) : 1;
    view->shape = with_shape && nd ? layout->shape.data() : nullptr;
    view->strides = requested(flags, PyBUF_STRIDES) && nd ? layout->strides.data() : nullptr;
    view->suboffsets = nullptr;
    view->internal = layout.release();
    view->obj = Py_NewRef(self);
    uncount.array = nullptr;  // the view keeps the count until its release
    return 0;
}

// Takes no borrow: the view's block and the count are the view's own, and
// an exclusive borrow elsewhere cannot stop a consumer from letting go.
void ndarray_releasebuffer(PyObject* self, Py_buffer* view) noexcept {
    delete static_cast<ExportedLayout*>(view->internal);
    view->internal = nullptr;
    as_ndarray(self)->exports.fetch_sub(1, std::memory_order_acq_rel);
}

PyObject* ndarray_array_interface(PyObject* self) {
    SelfShared a(self);
    PyRef typestr = check_ref(PyUnicode_FromString("<f8"));
    return array_interface_dict(a->data, typestr.get());
}

}  // namespace th
