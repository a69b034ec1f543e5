/*
 * Finds the test models in the folder compiled in as ZD_TEST_MODEL_DIR and reads the scripted
 * model's text whole, in binary so its bytes stay exactly as written.
 */
#include "support/test_models.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zd::test {

std::filesystem::path testModelPath(const std::string& fileName) {
    return std::filesystem::path(ZD_TEST_MODEL_DIR) / fileName;
}

std::string scriptedModelText() {
    std::ifstream in(testModelPath("scripted.txt"), std::ios::binary);
    if (!in) throw std::runtime_error("scripted.txt is missing; build the zd_test_models target");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace zd::test
