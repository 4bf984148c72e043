// The commands of lzcert, one function each: the exit code, or kUsage for operands
// that do not fit (main says so), or kUsageSaid when the command said it itself.
#pragma once

#include "command_arguments.h"

namespace lzcert {

// list_commands.cpp
int List(const Arguments& arguments);
int Find(const Arguments& arguments);
// store_commands.cpp
int Add(const Arguments& arguments);
int Delete(const Arguments& arguments);
// link_command.cpp
int Link(const Arguments& arguments);
// show_command.cpp
int Show(const Arguments& arguments);
// import_export_commands.cpp
int Import(const Arguments& arguments);
int Export(const Arguments& arguments);
// verify_command.cpp
int Verify(const Arguments& arguments);
// message_arguments.cpp
int Sign(const Arguments& arguments);
int Encrypt(const Arguments& arguments);
int VerifySignature(const Arguments& arguments);
int Decrypt(const Arguments& arguments);

} // namespace lzcert
