#pragma once
// Lets the recognizer write the user's dictionary words: the transcriber asks
// for the entries before each decoder is made, and a change of the list
// ("WordList.didChange") pronounces the new words in the background, so a
// take after the change finds them ready.

#include <string>
#include <vector>

namespace lumra::DictionaryVocabulary {

// The dictionary's entries as the recognizer should learn them: own words
// and words learned from corrections, in list order.
std::vector<std::string> entries();

// Main thread, once: hands entries() to the transcriber and observes the list.
void start();

}  // namespace lumra::DictionaryVocabulary
