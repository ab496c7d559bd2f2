// Declaring a Python-visible function: one table row.
//
//     #define CREATION_FUNCTIONS(ROW, ROW_TEMPLATE)  (each line ending in a backslash)
//         ROW("zeros(shape)", creation_zeros)
//         ROW("build_array(data)", creation_build_array, "Flattens nested data ...")
//         ROW("sort(a, axis=...)", sorting_sort, "", "axis=-1")
//     TH_GROUP_TABLE(creation, CREATION_FUNCTIONS, TH_NO_ROWS)
//
// The row's text signature is the one statement of the function's
// parameters. It is parsed while compiling: the function's name, its
// parameter names in order, their defaults, a `*args` and the keyword-only
// parameter all come from it, so the docstring's first line, the names the
// arguments are sorted by and the values a left-out argument takes cannot
// drift apart. A default the signature writes as `...` takes its value from
// the row's fourth text. A signature that does not parse does not compile.
//
// Every body has one type, `PyObject* body(PyObject* self, const Arguments&)`:
// the shim sorts the call's arguments into slots by the signature before the
// body runs, and the table macro declares the bodies it names, so a function
// needs neither a prototype nor a forwarder of its own. A row whose
// signature is `name($self, ...)` is a method of `ndarray`; the class takes
// the method rows of every group's table. Another class declares its own
// methods in a table of its own (TH_CLASS_TABLE below), whose rows name it in
// argument errors.
#pragma once

#include <cstddef>

#include "binding/binding.h"

namespace th {

// A string literal as a template argument.
template <std::size_t N>
struct FixedText {
    char text[N]{};
    constexpr FixedText(const char (&s)[N]) noexcept {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    static constexpr std::size_t length = N - 1;
};

// The call's arguments, sorted by the row's signature: `args[i]` is
// positional parameter i, `keyword_only()` the keyword-only one, each a
// Param that knows its name and gives its default's object where it was left
// out; `rest()` holds the positional arguments beyond the named ones of a
// `*args` signature.
class Arguments {
public:
    Param operator[](int i) const noexcept { return Param(slot_[i], *signature_, i); }
    Param keyword_only() const noexcept {
        return Param(slot_[signature_->n_positional], *signature_, signature_->n_positional);
    }
    // The surplus positional arguments of a `*args` signature, as a tuple.
    PyObject* rest() const noexcept { return rest_.get(); }
    const Signature& signature() const noexcept { return *signature_; }

    // Sorts a fast call's arguments (the shims' road).
    Arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
        : signature_(&sig) {
        // The common call, every parameter given by position, needs no
        // sorting (unless a keyword-only parameter is still required).
        if (!kwnames && !sig.varargs && !sig.keyword_only_required &&
            PyVectorcall_NARGS(nargs) == sig.n_positional) {
            for (int i = 0; i < sig.n_positional; ++i) slot_[i] = args[i];
            return;
        }
        if (sig.varargs)
            rest_ = parse_args_varargs(sig, args, nargs, kwnames, slot_);
        else
            parse_args(sig, args, nargs, kwnames, slot_);
    }
    // A method without parameters: nothing to sort.
    explicit Arguments(const Signature& sig) noexcept : signature_(&sig) {}

private:
    const Signature* signature_;
    PyObject* slot_[kMaxParams + 1] = {};
    PyRef rest_;
};

using Body = PyObject*(PyObject* self, const Arguments& args);

namespace detail {

constexpr bool is_name_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A text signature taken apart: `names` is the text with a NUL written after
// the function's name and after each parameter's name, so each can be
// pointed at as a C string of its own.
template <std::size_t N>
struct ParsedSignature {
    char names[N]{};
    int function_at = 0;
    int param_at[kMaxParams]{};
    // Where each default's text starts in `names` (the keyword-only
    // parameter's at index n_positional), -1 for a required parameter.
    int default_at[kMaxParams + 1]{-1, -1, -1, -1, -1, -1, -1, -1, -1};
    int n_positional = 0;
    int n_required = 0;
    int keyword_only_at = -1;
    bool keyword_only_required = false;
    bool is_method = false;
    bool varargs = false;
};

// A failed check makes the parse a non-constant expression, so a malformed
// signature stops the compilation at its row.
constexpr void require(bool holds, const char* /*why*/) {
    if (!holds) throw "malformed text signature";
}

constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// A default the call can take as an object (see default_object): None,
// True, False, a quoted str or a decimal number; `...` stands for a value
// given beside the signature.
constexpr bool stateable_default(const char* text) {
    if (same_text(text, "None") || same_text(text, "True") || same_text(text, "False") || same_text(text, "..."))
        return true;
    if (*text == '"' || *text == '\'') return true;
    for (const char* c = text; *c; ++c)
        if (!((*c >= '0' && *c <= '9') || *c == '.' || *c == '-' || *c == '+' || *c == 'e' || *c == 'E')) return false;
    return *text != '\0';
}

// `text` is the signature; `unshown` gives the value of each default the
// signature writes as `...`, as "name=value, name=value". Both are copied
// into `names`, the second after the first.
template <std::size_t N, std::size_t M>
constexpr ParsedSignature<N + M> parse_signature(const char (&text)[N], const char (&unshown)[M]) {
    ParsedSignature<N + M> p{};
    for (std::size_t i = 0; i < N; ++i) p.names[i] = text[i];
    for (std::size_t i = 0; i < M; ++i) p.names[N + i] = unshown[i];
    int keyword_only_default = -1;
    std::size_t i = 0;
    while (i < N - 1 && is_name_char(text[i])) ++i;
    require(i > 0 && text[i] == '(', "a name, then '('");
    p.names[i] = '\0';
    ++i;
    bool keyword_only_next = false;  // after `*` or `*args`
    bool default_seen = false;
    bool first = true;
    while (true) {
        while (text[i] == ' ') ++i;
        if (text[i] == ')') break;
        if (!first) {
            require(text[i] == ',', "parameters separated by ','");
            ++i;
            while (text[i] == ' ') ++i;
        }
        const bool self = text[i] == '$';
        const bool star = text[i] == '*';
        if (self || star) ++i;
        const std::size_t start = i;
        while (is_name_char(text[i])) ++i;
        const std::size_t end = i;
        bool has_default = false;
        int default_at = -1;
        if (text[i] == '=') {
            has_default = true;
            default_at = static_cast<int>(i) + 1;
            // Skip the default's text: brackets and quotes may hold commas.
            int depth = 0;
            char quote = 0;
            for (++i; text[i] != '\0'; ++i) {
                const char c = text[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '(' || c == '[' || c == '{') {
                    ++depth;
                } else if (c == ')' || c == ']' || c == '}') {
                    if (depth == 0) break;
                    --depth;
                } else if (c == ',' && depth == 0) {
                    break;
                }
            }
        }
        require(text[i] == ',' || text[i] == ')', "a parameter ends at ',' or ')'");
        if (has_default) {
            require(static_cast<int>(i) > default_at, "a default's text");
            p.names[i] = '\0';
        }
        if (self) {
            require(first && end > start && !has_default, "$self first, without default");
            p.is_method = true;
        } else if (star) {
            require(!keyword_only_next && !has_default, "one '*' or '*args'");
            p.varargs = end > start;
            keyword_only_next = true;
        } else {
            require(end > start, "a parameter name");
            if (keyword_only_next) {
                require(p.keyword_only_at < 0, "at most one keyword-only parameter");
                p.keyword_only_at = static_cast<int>(start);
                p.keyword_only_required = !has_default;
                keyword_only_default = default_at;
            } else {
                require(p.n_positional < kMaxParams, "at most eight parameters");
                require(has_default || !default_seen, "no required parameter after a default");
                p.default_at[p.n_positional] = default_at;
                p.param_at[p.n_positional++] = static_cast<int>(start);
                if (!has_default) ++p.n_required;
                default_seen = default_seen || has_default;
            }
            p.names[end] = '\0';
        }
        first = false;
    }
    require(text[i + 1] == '\0', "nothing after ')'");
    p.default_at[p.n_positional] = keyword_only_default;
    // The unshown values: each names a parameter whose default is `...`.
    for (std::size_t k = N; p.names[k] != '\0';) {
        const std::size_t name_at = k;
        while (is_name_char(p.names[k])) ++k;
        require(k > name_at && p.names[k] == '=', "an unshown value is name=value");
        p.names[k++] = '\0';
        const std::size_t value_at = k;
        while (p.names[k] != '\0' && p.names[k] != ',') ++k;
        require(k > value_at, "an unshown value");
        const bool last = p.names[k] == '\0';
        p.names[k] = '\0';
        bool matched = false;
        for (int j = 0; j <= p.n_positional; ++j) {
            const int at = j < p.n_positional ? p.param_at[j] : p.keyword_only_at;
            if (at < 0 || p.default_at[j] < 0 || !same_text(p.names + at, p.names + name_at)) continue;
            require(same_text(p.names + p.default_at[j], "..."), "an unshown value for a default written '...'");
            p.default_at[j] = static_cast<int>(value_at);
            matched = true;
        }
        require(matched, "an unshown value names a parameter");
        if (last) break;
        ++k;
        while (p.names[k] == ' ') ++k;
    }
    for (int j = 0; j <= p.n_positional; ++j) {
        require(p.default_at[j] < 0 || !same_text(p.names + p.default_at[j], "..."),
                "a default written '...' has its value among the unshown ones");
        require(p.default_at[j] < 0 || stateable_default(p.names + p.default_at[j]),
                "a default the call can take as an object");
    }
    return p;
}

template <std::size_t N>
constexpr Signature make_signature(const ParsedSignature<N>& p, const char* class_name,
                                   std::atomic<PyObject*>* made_defaults) {
    Signature sig{p.names + p.function_at, p.is_method ? class_name : nullptr, {}, p.n_positional, p.n_required};
    for (int k = 0; k < p.n_positional; ++k) sig.params[k] = p.names + p.param_at[k];
    sig.keyword_only = p.keyword_only_at < 0 ? nullptr : p.names + p.keyword_only_at;
    sig.keyword_only_required = p.keyword_only_required;
    sig.varargs = p.varargs;
    for (int k = 0; k <= p.n_positional; ++k)
        if (p.default_at[k] >= 0) sig.defaults[k] = p.names + p.default_at[k];
    sig.made_defaults = made_defaults;
    return sig;
}

// The docstring: the text signature, the marker line that makes it the
// function's __text_signature__, then the description, if any.
template <std::size_t A, std::size_t B>
struct DocText {
    char text[A + 5 + B]{};
    constexpr DocText(const char (&signature)[A], const char (&description)[B]) noexcept {
        std::size_t n = 0;
        for (std::size_t i = 0; i + 1 < A; ++i) text[n++] = signature[i];
        for (char c : {'\n', '-', '-', '\n', '\n'}) text[n++] = c;
        for (std::size_t i = 0; i < B; ++i) text[n++] = description[i];
    }
};

}  // namespace detail

// Everything a row derives from its text signature, made once per row.
// `Unshown` gives the values of the defaults the signature writes as `...`
// ("axis=-1"); `Class` names the class of a `$self` row.
template <FixedText Text, FixedText Description, FixedText Unshown = "", FixedText Class = "ndarray">
struct Declaration {
    static constexpr detail::ParsedSignature<Text.length + Unshown.length + 2> parsed =
        detail::parse_signature(Text.text, Unshown.text);
    static inline std::atomic<PyObject*> made_defaults[kMaxParams + 1]{};
    static constexpr Signature signature = detail::make_signature(parsed, Class.text, made_defaults);
    static constexpr detail::DocText<Text.length + 1, Description.length + 1> doc{Text.text, Description.text};
    // Read from the parse, not from the signature's pointers: a pointer's
    // comparison with null is no constant expression under the sanitizers.
    static constexpr bool takes_arguments = parsed.n_positional > 0 || parsed.keyword_only_at >= 0 || parsed.varargs;
};

template <class D, Body* F>
PyObject* declared_fast_shim(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guarded([&] { return F(self, Arguments(D::signature, args, nargs, kwnames)); },
                   static_cast<PyObject*>(nullptr));
}
template <class D, Body* F>
PyObject* declared_noargs_shim(PyObject* self, PyObject*) noexcept {
    return guarded([&] { return F(self, Arguments(D::signature)); }, static_cast<PyObject*>(nullptr));
}

// The method-table row of a declaration. Module functions carry METH_STATIC
// beside the calling-convention flags; it changes nothing for a module-level
// function object.
template <FixedText Text, Body* F, FixedText Description = "", FixedText Unshown = "",
          FixedText Class = "ndarray">
PyMethodDef declared_row() noexcept {
    using D = Declaration<Text, Description, Unshown, Class>;
    const int owner = D::parsed.is_method ? 0 : METH_STATIC;
    if constexpr (D::takes_arguments) {
        return PyMethodDef{D::signature.function,
                           reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(
                               static_cast<PyCFunctionFastWithKeywords>(&declared_fast_shim<D, F>))),
                           METH_FASTCALL | METH_KEYWORDS | owner, D::doc.text};
    } else {
        return PyMethodDef{D::signature.function, static_cast<PyCFunction>(&declared_noargs_shim<D, F>),
                           METH_NOARGS | owner, D::doc.text};
    }
}

// A group's rows: the module functions, then the methods it gives `ndarray`.
struct GroupTable {
    const PyMethodDef* functions;  // up to the empty row
    const PyMethodDef* methods;    // up to the empty row
};

// The method rows of a class other than `ndarray`, up to the empty row.
struct ClassTable {
    const PyMethodDef* methods;
};

}  // namespace th

// The table macros. A row list is a macro of two row kinds, as in the
// example at the top: ROW names a body defined in one of the group's bodies
// files (the table declares it), ROW_TEMPLATE a body made from a template
// that the table's includes define, written in parentheses when its
// arguments hold a comma. TH_NO_ROWS is the empty list.
#define TH_NO_ROWS(ROW, ROW_TEMPLATE)
#define TH_DECLARE_BODY(text, body, ...) ::th::Body body;
#define TH_SKIP_ROW(...)
#define TH_ROW(text, body, ...) ::th::declared_row<text, body __VA_OPT__(, ) __VA_ARGS__>(),
// A class's own methods: `$self` rows whose argument errors name the class
// ("Generator.random() takes ..."). Each table's rows see their class as
// kRowClass in a namespace of their own.
#define TH_CLASS_ROW(text, body, ...) ::th::declared_row<text, body, "" __VA_ARGS__, "", kRowClass>(),
#define TH_CLASS_TABLE(table, class_name, METHODS)                                                  \
    namespace th {                                                                                  \
    METHODS(TH_DECLARE_BODY, TH_SKIP_ROW)                                                           \
    namespace table##_rows {                                                                        \
    inline constexpr FixedText kRowClass{class_name};                                               \
    const PyMethodDef rows[] = {METHODS(TH_CLASS_ROW, TH_CLASS_ROW) PyMethodDef{}};                 \
    }                                                                                               \
    const ClassTable table{table##_rows::rows};                                                     \
    }
#define TH_GROUP_TABLE(group, FUNCTIONS, METHODS)                                                   \
    namespace th {                                                                                  \
    FUNCTIONS(TH_DECLARE_BODY, TH_SKIP_ROW)                                                         \
    METHODS(TH_DECLARE_BODY, TH_SKIP_ROW)                                                           \
    namespace {                                                                                     \
    const PyMethodDef group##_function_rows[] = {FUNCTIONS(TH_ROW, TH_ROW) PyMethodDef{}};          \
    const PyMethodDef group##_method_rows[] = {METHODS(TH_ROW, TH_ROW) PyMethodDef{}};              \
    }                                                                                               \
    const GroupTable group##_group{group##_function_rows, group##_method_rows};                     \
    }
