/*
 * Computes the top-left corner that centres a dialog on its owner or the screen.
 */
#include "form_geometry.h"

#include "file_utils.h"

namespace harvelin {

FormPos CenterForm(const FormRect& form, const FormRect* owner, double screenWidth,
                   double screenHeight) {
    // Single-precision intermediates, as the window positions are kept.
    float left;
    float top;
    const float formWidth = static_cast<float>(form.width);
    const float formHeight = static_cast<float>(form.height);
    if (owner != nullptr) {
        // Owner at left 100, 400 wide, form 199 wide: 200 + 100 - 99.5 = 200.5, which becomes 200.
        left = static_cast<float>(owner->width) / 2.0f + static_cast<float>(owner->left) -
               formWidth / 2.0f;
        top = static_cast<float>(owner->height) / 2.0f + static_cast<float>(owner->top) -
              formHeight / 2.0f;
    } else {
        // A form larger than the screen gets a negative corner: widths 800 and 1000 give -100.
        left = static_cast<float>(screenWidth) / 2.0f - formWidth / 2.0f;
        top = static_cast<float>(screenHeight) / 2.0f - formHeight / 2.0f;
    }
    return FormPos{RoundHalfEven(left), RoundHalfEven(top)};
}

}  // namespace harvelin
