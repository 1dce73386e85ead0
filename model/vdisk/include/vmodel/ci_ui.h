// How the commands name a partition without knowing the forms: the program
// installs the object that formats partition texts, and the model asks it.
#pragma once

#include <string>

class VPartition;

class CI_UI {
public:
    virtual std::string GetPartTypeString(VPartition* p, bool shortForm) = 0;
    virtual std::string GetPartNameString(VPartition* p) = 0;

protected:
    ~CI_UI() = default;
};

// Null until the main window made its partition texts.
extern CI_UI* gCIUI;
