#pragma once
// Taking an entry away from its name only while it is the entry that was
// judged. A look at a name and a removal by that name each meet whatever
// holds the name at their own moment, and another program may swap two names
// in between (one call swaps them at once): a removal by name could then take
// away a file that was never judged, beside the one that was. So the entry is
// first moved aside to a private name in the same folder, checked there, and
// removed from there: what goes is what was checked. An entry found to be
// another goes back under its name, never replacing what took the name since.
#include <QByteArray>
#include <QtGlobal>

#include <functional>

#ifdef Q_OS_UNIX
#include <sys/types.h>

struct stat;

// What became of an entry that was to go only if it was the one expected.
struct CheckedRemoval {
    enum Kind {
        Removed,    // it was, and it is gone
        Gone,       // nothing stood at the name
        Other,      // another entry stood there: it is back under its name
        KeptAside,  // as Other, but the name was taken again: it stays at `aside`
        Failed,     // the file system refused (`error`); the entry is back, or at `aside`
    };
    Kind kind = Removed;
    QByteArray aside;  // set when the entry stays aside
    int error = 0;
};

// The entry a name was judged to hold: its kind and identity, the entry
// itself and not what a link names.
struct JudgedEntry {
    mode_t type = 0;  // the S_IFMT bits
    quint64 device = 0;
    quint64 inode = 0;
};
JudgedEntry judged_entry(const struct stat &st);

// Removes the entry at `name` in the folder open as `dirfd` only when
// `is_it`, given the folder and the private name it was moved to, accepts
// what stands there. `folder` removes an (empty) folder. `may_replace`
// stands in for a file system that cannot rename without replacing.
CheckedRemoval remove_if_still(int dirfd, const char *name, bool folder, bool may_replace,
                               const std::function<bool(int dirfd, const char *aside)> &is_it);

// Removes the entry at `name` in `dirfd` only while it is `judged`: of the
// same kind, on the same device, with the same inode.
CheckedRemoval remove_if_same(int dirfd, const char *name, const JudgedEntry &judged, bool may_replace = false);

// The same for the entry at `path`, from the folder that holds it.
CheckedRemoval remove_path_if_same(const QByteArray &path, const JudgedEntry &judged);

// Where a test looks in on a removal. Process-wide; set only by tests.
struct EntryRemovalSeams {
    // Once an entry was judged to go, just before it is taken from its name
    // (the moment another program could swap the name for another).
    std::function<void(int dirfd, const char *name)> judged;
    // Once the entry under the name was moved aside, before it is checked
    // there (the moment the name stands free for another to take).
    std::function<void(int dirfd, const char *name, const char *aside)> aside;
};
EntryRemovalSeams &entry_removal_seams();
#endif
