// The program's icon, drawn rather than shipped as an image file.
#pragma once

#include <QIcon>

namespace telvan::app {

QIcon ApplicationIcon();

}  // namespace telvan::app
