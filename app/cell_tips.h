// A list cell too narrow for its text shows the whole text in a tooltip.
#pragma once

class QAbstractItemView;

namespace harvelin {

// From now on, for as long as `view` lives.
void ShowCutCellsInTooltips(QAbstractItemView& view);

}  // namespace harvelin
