#pragma once
// Secrets the package keeps (a printer's network access code). Never in the registry store,
// which every user may read: each secret is a file of its own in a folder that only its owner
// (root) may read, the folder "secrets" beside the store (/var/lib/qlx/secrets; a private store
// chosen with QLX_REGISTRY brings its own). Results are Win32 codes as the registry's: 0, 2 none
// kept, 5 this user may not, 87 a bad name or value, 1009 a folder or file that is not its
// owner's alone (refused); LastErrorText says why.
#include <string>
#include <string_view>

namespace qlx::reg {

std::string SecretFolder();
// Names are letters, digits, '_', '-' and '.', not starting with '.', at most 64 characters.
long ReadSecret(std::string_view name, std::string& value);
// Replaces the secret whole (a new file renamed into place); makes the folder when missing.
long WriteSecret(std::string_view name, std::string_view value);
long DeleteSecret(std::string_view name);

}  // namespace qlx::reg
