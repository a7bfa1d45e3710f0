// The opening window's title card (663 x 332 px), drawn by the program: the
// program's name and version, the board it serves, what it does, and the legend
// of the four mouse pointers.
#pragma once
#include <QImage>

QImage TitleCard();

// The frame's icon (also used by the child windows' frames): a small chip with "71".
QImage EditorIconImage();
