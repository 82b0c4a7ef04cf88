#pragma once
// The preview shows the found files a page at a time. Each slot of a page has a picture
// view and a check box; the window's layout finds them by their "tag": the pictures carry
// 1..kPageSize, the check boxes kPageSize+1..2*kPageSize, slot by slot in the same order.
inline constexpr int kPageSize = 6;

// Slots count from 1 to kPageSize.
constexpr int pictureTag(int slot) { return slot; }
constexpr int checkBoxTag(int slot) { return kPageSize + slot; }

// The tags of every view of a page, pictures first.
inline constexpr int kFirstTag = pictureTag(1);
inline constexpr int kLastTag = checkBoxTag(kPageSize);
