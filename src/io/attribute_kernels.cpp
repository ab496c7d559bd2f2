// The extended attributes and permission bits a save carries from the
// old file to the new one (the rename road) or gives back after its writes
// (the in-place road): who may use the file is decided by them, and a save
// neither widens nor narrows it.
#include "io/file_kernels.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace th::io {

using namespace detail;

namespace {

// The names of the file's extended attributes that this process may list,
// each ended by a NUL. False, with errno, when the list cannot be read.
bool list_attributes(int fd, std::string& names, OnInterrupt on_interrupt) {
    names.clear();
    for (;;) {
        const ssize_t n = retrying(on_interrupt, [&] { return ::flistxattr(fd, nullptr, 0); });
        if (n < 0) return errno == ENOTSUP;  // a file system that keeps none
        names.resize(static_cast<std::size_t>(n));
        const ssize_t got =
            n == 0 ? 0 : retrying(on_interrupt, [&] { return ::flistxattr(fd, names.data(), names.size()); });
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;  // ERANGE: the list grew meanwhile
    }
}

template <class Visit>
void for_each_name(const std::string& names, Visit visit) {
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        at += std::strlen(name) + 1;
        visit(name);
    }
}

bool listed(const std::string& names, const std::string& name) {
    bool found = false;
    for_each_name(names, [&](const char* n) { found = found || name == n; });
    return found;
}

// A failure that says this process may not: the file is left without what
// it asked for.
bool refused(int code) { return code == EPERM || code == EACCES; }

}  // namespace

// Every extended attribute of the file that this process can read. False
// when their list cannot be read, or one it lists cannot (a user.*
// attribute of a file this process may not read, say): a new file could
// not be given it. Those it can list are all it can know of: trusted.*
// ones are listed only to a process with CAP_SYS_ADMIN.
bool AtomicWriter::read_attributes(int fd) {
    std::string names;
    if (!list_attributes(fd, names, on_interrupt_)) return false;
    bool all = true;
    for_each_name(names, [&](const char* name) {
        std::string value;
        for (;;) {
            const ssize_t n = retrying(on_interrupt_, [&] { return ::fgetxattr(fd, name, nullptr, 0); });
            if (n < 0) {
                all = all && errno == ENODATA;  // gone meanwhile
                return;
            }
            value.resize(static_cast<std::size_t>(n));
            const ssize_t got = n == 0 ? 0 : retrying(on_interrupt_, [&] {
                return ::fgetxattr(fd, name, value.data(), value.size());
            });
            if (got >= 0) {
                value.resize(static_cast<std::size_t>(got));
                attributes_.push_back(Attribute{name, std::move(value)});
                return;
            }
            if (errno != ERANGE) {
                all = all && errno == ENODATA;
                return;
            }
        }
    });
    return all;
}

// Removes from the new file every attribute the old one lacks: what it
// inherited from its folder (the access list a default one gives, a
// security label). False when one cannot be removed.
bool AtomicWriter::shed_attributes(int fd) const {
    std::string names;
    if (!list_attributes(fd, names, on_interrupt_)) return false;
    bool all = true;
    for_each_name(names, [&](const char* name) {
        const bool kept = std::any_of(attributes_.begin(), attributes_.end(),
                                      [&](const Attribute& a) { return a.name == name; });
        if (!kept && all && retrying(on_interrupt_, [&] { return ::fremovexattr(fd, name); }) != 0 &&
            errno != ENODATA)
            all = false;
    });
    return all;
}

// After the writes of the in-place road, which clear the set-ID bits (for a
// process without CAP_FSETID) and remove attributes such as a file's
// capabilities: the attributes read before them that are gone are given
// again, then the permission bits `mode`. Where this process may not (a
// capability without CAP_SETFCAP, the bits of a file it does not own) the
// file stays without them; `strict` throws every other failure.
void AtomicWriter::give_back(int fd, mode_t mode, bool strict) const {
    // Not strict, a failure is already on its way: interrupted calls are
    // tried again at once.
    const OnInterrupt on_interrupt = strict ? on_interrupt_ : nullptr;
    std::string names;
    if (!list_attributes(fd, names, on_interrupt)) {
        if (strict) throw_os_error(errno);
        return;
    }
    for (const Attribute& a : attributes_) {
        if (listed(names, a.name)) continue;
        const auto give = [&] { return ::fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0); };
        if (retrying(on_interrupt, give) != 0 && strict && !refused(errno)) throw_os_error(errno);
    }
    struct stat now;
    if (retrying(on_interrupt, [&] { return ::fstat(fd, &now); }) != 0) {
        if (strict) throw_os_error(errno);
        return;
    }
    if ((now.st_mode & 07777) != mode && retrying(on_interrupt, [&] { return ::fchmod(fd, mode); }) != 0 && strict &&
        !refused(errno))
        throw_os_error(errno);
}

bool AtomicWriter::give_attributes(int fd) const {
    for (const Attribute& a : attributes_) {
        const auto give = [&] { return ::fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0); };
        if (retrying(on_interrupt_, give) != 0) return false;
    }
    return true;
}

}  // namespace th::io
