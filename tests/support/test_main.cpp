#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

// Parameters and the value-tree state start timers, so JUCE needs its message manager even
// though no test runs a message loop.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
