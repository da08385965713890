// Facts of the running program and its user, and libraries loaded by name.
#pragma once

#include <string>

namespace harvelin::platform {

// The folder of the running program, without a trailing "/" except at "/".
std::string ProgramFolder();

// The processors the process may run on (its affinity mask), at least 1.
int ProcessorCount();

// The user the process runs as (its effective user id).
unsigned CurrentUserId();
// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config; "" when neither is known.
std::string UserConfigFolder();

// A library by absolute path or by the loader's standard search; null when missing.
void* LoadLibrary(const std::string& fileOrPath);
void* FindSymbol(void* library, const char* name);

}  // namespace harvelin::platform
