// The seven figure components, each drawing its part of frame k from literal
// data. The driver calls them in this order in every frame.
#pragma once

#define MORPH_COMPONENT_FRAMES \
    void Frame1();             \
    void Frame2();             \
    void Frame3();             \
    void Frame4();             \
    void Frame5();             \
    void Frame6();             \
    void Frame7();

namespace Head { MORPH_COMPONENT_FRAMES }
namespace Body { MORPH_COMPONENT_FRAMES }
namespace Legs { MORPH_COMPONENT_FRAMES }
namespace Eye { MORPH_COMPONENT_FRAMES }
namespace Ears { MORPH_COMPONENT_FRAMES }
namespace Whiskers { MORPH_COMPONENT_FRAMES }
namespace Tail { MORPH_COMPONENT_FRAMES }

#undef MORPH_COMPONENT_FRAMES
