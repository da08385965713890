// Where a dialog goes on the screen, in the units of window positions.
#pragma once

namespace harvelin {

struct FormRect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};
struct FormPos {
    int left = 0;
    int top = 0;
};
// Where `form` goes so that its centre lies on the owner's centre, or on the
// screen's centre without an owner: single-precision halves, rounded to the
// even neighbour, not clamped to the screen.
FormPos CenterForm(const FormRect& form, const FormRect* owner, double screenWidth,
                   double screenHeight);

}  // namespace harvelin
