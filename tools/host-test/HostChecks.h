#pragma once

// The report both host tests print: one line a check, the failures counted.

#include <juce_core/juce_core.h>

#include <iostream>

class HostChecks
{
public:
    void check(bool passed, const juce::String& what, const juce::String& detail = {})
    {
        std::cout << (passed ? "  ok    " : "  FAIL  ") << what
                  << (detail.isNotEmpty() ? " (" + detail + ")" : juce::String()) << std::endl;
        if (!passed)
            ++failures;
    }

    void note(const juce::String& text) { std::cout << "  note  " << text << std::endl; }
    void section(const juce::String& text) { std::cout << "\n" << text << std::endl; }

    int failures = 0;
};
