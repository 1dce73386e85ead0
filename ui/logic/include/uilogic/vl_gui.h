// The one place that names a partition, writes a size in megabytes or picks
// a partition's colour, for every form and for the model's commands.
#pragma once

#include <string>

#include "core/kxtypes.h"
#include "vmodel/ci_ui.h"

class VPartition;

// The separators sizes are written with; the program takes them from the
// user's locale, tests pin them.
struct NumberLocale {
    char thousands = ',';
    char decimal = '.';
};

// A Windows colour value: red in the low byte.
using COLORREF_ = u32;
constexpr COLORREF_ RgbColor(u8 r, u8 g, u8 b) { return u32{r} | u32{g} << 8 | u32{b} << 16; }

class VL_GUI : public CI_UI {
public:
    explicit VL_GUI(NumberLocale locale = {}) : locale_(locale) {}
    virtual ~VL_GUI() = default;

    std::string GetPartTypeString(VPartition* p, bool shortForm) override;
    std::string GetPartNameString(VPartition* p) override;
    virtual std::string GetSizeString(double mb, bool grouped) const;
    virtual std::string StripThousandSeparators(const std::string& text) const;

    static COLORREF_ GetPartColor(u8 category, u8 code);
    static int GetMaxLabelLength(u8 code);
    static std::string EscapeAmpersands(const char* text);
    static u32 PercentOf(u32 percent, u32 value);

    const NumberLocale& Locale() const { return locale_; }

private:
    NumberLocale locale_;
};

// A partition's volume label as its view holds it.
std::string PartitionLabel(VPartition* p);
