// The module is written against the CPython 3.14 API (free-threaded build).
// This header maps the calls that older interpreters lack onto what they
// have, chosen by PY_VERSION_HEX and Py_GIL_DISABLED; nothing else in the
// code base tests interpreter versions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

// PyErr_GetRaisedException / PyErr_SetRaisedException arrived in 3.12.
#if PY_VERSION_HEX < 0x030C0000
static inline PyObject* PyErr_GetRaisedException(void) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (!type) return nullptr;
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback) PyException_SetTraceback(value, traceback);
    Py_DECREF(type);
    Py_XDECREF(traceback);
    return value;
}
static inline void PyErr_SetRaisedException(PyObject* exc) {
    if (!exc) {
        PyErr_Clear();
        return;
    }
    PyObject* type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc)));
    PyObject* traceback = PyException_GetTraceback(exc);
    PyErr_Restore(type, exc, traceback);
}
#endif

// 3.13 gave the fast-call function types their public names.
#if PY_VERSION_HEX < 0x030D0000
typedef _PyCFunctionFast PyCFunctionFast;
typedef _PyCFunctionFastWithKeywords PyCFunctionFastWithKeywords;
#endif

// 3.13 named the look-up of an attribute that may be missing, which makes
// no AttributeError only to drop it; 3.11 and 3.12 have it under its old name.
#if PY_VERSION_HEX < 0x030D0000
static inline int PyObject_GetOptionalAttr(PyObject* object, PyObject* name, PyObject** result) {
    return _PyObject_LookupAttr(object, name, result);
}
#endif

// 3.13: strong-reference list access, critical sections, the GIL slot.
#if PY_VERSION_HEX < 0x030D0000
static inline PyObject* PyList_GetItemRef(PyObject* list, Py_ssize_t i) {
    PyObject* item = PyList_GetItem(list, i);
    Py_XINCREF(item);
    return item;
}
// With a GIL every list operation is already atomic; a critical section is
// only a scope.
#define Py_BEGIN_CRITICAL_SECTION(op) {
#define Py_END_CRITICAL_SECTION() }
#define TH_MODULE_GIL_SLOT
#else
#define TH_MODULE_GIL_SLOT {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif

// Declares that a module made at run time does not need the GIL; the call
// exists only in free-threaded builds, and elsewhere there is nothing to say.
static inline int th_module_declare_no_gil(PyObject* module) {
#ifdef Py_GIL_DISABLED
    return PyUnstable_Module_SetGIL(module, Py_MOD_GIL_NOT_USED);
#else
    (void)module;
    return 0;
#endif
}

#ifndef Py_MOD_GIL_NOT_USED
#define Py_MOD_GIL_NOT_USED nullptr
#endif

