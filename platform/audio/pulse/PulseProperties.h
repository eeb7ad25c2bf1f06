#pragma once

// What the sound server is told about who plays and what: the application's name, id and
// icon on the context, and on every stream also its role (music, for the servers' role
// policies) and the file it plays. Plain functions: callable on any thread.

#include <pulse/proplist.h>

#include <memory>
#include <string>

struct PulseProplistDeleter {
    void operator()(pa_proplist* p) const { pa_proplist_free(p); }
};
using PulseProplistPtr = std::unique_ptr<pa_proplist, PulseProplistDeleter>;

PulseProplistPtr applicationProperties();
// The title from the file's tags, else its name.
PulseProplistPtr mediaProperties(const std::string& path);
