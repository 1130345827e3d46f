// SPDX-License-Identifier: MIT
// The seven figure components, each drawing its part of frame k from literal
// data. The driver calls them in this order in every frame.
#pragma once

namespace Head {
void Frame1();
void Frame2();
void Frame3();
void Frame4();
void Frame5();
void Frame6();
void Frame7();
}  // namespace Head

namespace Body {
void Frame1();
void Frame2();
void Frame3();
void Frame4();
void Frame5();
void Frame6();
void Frame7();
}  // namespace Body

namespace Legs {
void Frame1();
void Frame2();
void Frame3();
void Frame4();
void Frame5();
void Frame6();
void Frame7();
}  // namespace Legs

namespace Eye {
void Frame1();
void Frame2();
void Frame3();
void Frame4();
void Frame5();
void Frame6();
void Frame7();
}  // namespace Eye

namespace Ears {
void Frame1();
void Frame2();
void Frame3();
void Frame4();
void Frame5();
void Frame6();
void Frame7();
}  // namespace Ears

namespace Whiskers {
void Frame1();
void Frame2();
void Frame3();
void Frame4();
void Frame5();
void Frame6();
void Frame7();
}  // namespace Whiskers

namespace Tail {
void Frame1();
void Frame2();
void Frame3();
void Frame4();
void Frame5();
void Frame6();
void Frame7();
}  // namespace Tail
