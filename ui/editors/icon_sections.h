// The 11 sections of the icon picker: title, representative icon and the icon numbers in picker order.
//
// The lists come from the icon resources (made at build time from resources/icons/manifest.tsv) and are
// read once, on first use; a missing or damaged list leaves that section empty rather than failing.
// Main thread only, like the picker that uses them.
#pragma once

#include <QString>
#include <QVector>
#include <cstdint>

class IconSections {
 public:
  static constexpr int kCount = 11;

  // The localised title of section `section` (0 .. 10); empty outside.
  static QString title(int section);
  // The string-table key of the title; 0 outside.
  static uint32_t titleKey(int section);
  // The icon shown on the section's row; 0 outside.
  static uint32_t representative(int section);
  // The section's icon numbers in picker order; empty outside.
  static const QVector<uint32_t>& icons(int section);
};
