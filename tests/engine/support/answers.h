#pragma once

#include "ui.h"

namespace harvelin::test {

// The overwrite dialog's four buttons, and Yes with a typed name: scripted
// answers set the variables through ApplyOverwriteAnswer, as the dialog does.
using Answer = OverwriteAnswer;

}  // namespace harvelin::test
