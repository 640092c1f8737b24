/*
 * Builds a warning box that asks to replace an existing file, optionally tied to an owner
 * component. The user's choice goes to a callback, which is dropped if the owner was destroyed in
 * the meantime.
 */
#include "widgets/ReplaceQuestion.h"

namespace bk
{
void askToReplace (juce::Component* owner, const juce::File& target, std::function<void (bool)> answer)
{
    auto options = juce::MessageBoxOptions()
                       .withIconType (juce::MessageBoxIconType::WarningIcon)
                       .withTitle ("Replace " + target.getFileName() + "?")
                       .withMessage (target.getFileName() + " already exists. Replace it?")
                       .withButton ("Replace")
                       .withButton ("Cancel");
    if (owner != nullptr)
        options = options.withAssociatedComponent (owner);

    juce::AlertWindow::showAsync (options, [hadOwner = owner != nullptr, safe = juce::Component::SafePointer<juce::Component> (owner),
                                            answer = std::move (answer)] (int button) {
        // Replace is the first button added, so only result 1 means yes, and any other result
        // gives false. Without an owner, the answer is always delivered.
        if (! hadOwner || safe != nullptr)
            answer (button == 1);
    });
}
} // namespace bk
