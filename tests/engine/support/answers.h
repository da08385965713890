#pragma once

#include <string>

#include "ui.h"

namespace harvelin::test {

// The overwrite dialog's four buttons, and the box with a typed name.
enum class Answer { Yes, YesToAll, No, NoToAll, YesWithNewName };

// Sets the variables exactly as the dialog's button for `answer` does.
inline void SetAnswer(AnswerVariables& a, Answer answer, const std::string& newName) {
    switch (answer) {
        case Answer::Yes:
            a.AnswerYes = true;
            a.NoToAll = false;
            break;
        case Answer::YesWithNewName:
            a.UseNewName = true;
            a.AnswerYes = true;
            a.NoToAll = false;
            a.NewFileName = newName;
            break;
        case Answer::YesToAll:
            a.YesToAll = true;
            a.NoToAll = false;
            break;
        case Answer::No:
            a.AnswerYes = false;
            a.YesToAll = false;
            break;
        case Answer::NoToAll:
            a.NoToAll = true;
            a.AnswerYes = false;
            a.YesToAll = false;
            break;
    }
}

}  // namespace harvelin::test
