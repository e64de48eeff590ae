// lumra-shape: answers shaping requests with the model of one folder.
#include "Helper.h"
#include "ModelFolder.h"

int main(int argc, char** argv) {
    return lumra::shape::runHelper(argc, argv, [](const std::filesystem::path& folder) -> std::unique_ptr<lumra::shape::ModelContext> {
        return lumra::shape::ModelFolder::load(folder);
    });
}
