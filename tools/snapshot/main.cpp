// tarnwick-snapshot [output.png] [scale]
// Writes the editor as a freshly opened instance shows it, at twice its logical size by default
// (the resolution the artwork is drawn at).

#include "product/TarnwickEditor.h"
#include "product/TarnwickProcessor.h"

#include <iostream>
#include <memory>

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile(argc > 1 ? argv[1] : "docs/tarnwick.png");
    const auto scale = argc > 2 ? juce::String(argv[2]).getFloatValue() : 2.0f;
    if (!(scale > 0.0f && scale <= 8.0f))
    {
        std::cerr << "scale must be above 0 and at most 8\n";
        return 2;
    }

    QMA::TarnwickProcessor processor;
    auto editor = std::make_unique<QMA::TarnwickEditor>(processor);
    // The lamps as a running instance with no gain reduction shows them, not the blank first frame.
    for (juce::HashMap<int, QMA::Meter*>::Iterator i(editor->meters); i.next();)
        i.getValue()->setValue(1.0);

    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, scale);
    editor.reset();

    juce::PNGImageFormat png;
    target.getParentDirectory().createDirectory();
    juce::TemporaryFile temporary(target);
    {
        juce::FileOutputStream out(temporary.getFile());
        if (out.failedToOpen() || !png.writeImageToStream(image, out))
        {
            std::cerr << "cannot write " << target.getFullPathName() << "\n";
            return 1;
        }
    }
    if (!temporary.overwriteTargetFileWithTemporary())
    {
        std::cerr << "cannot replace " << target.getFullPathName() << "\n";
        return 1;
    }

    std::cout << target.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    return 0;
}
