// strokes: the stroke recognizer's host tool.
//   strokes try FILE.json [--svg OUT.svg] [--json] [--model FILE]
//   strokes synth SYMBOL [--seed N]
//   strokes train A.json [B.json [C.json]] -m MODEL.bin [--json]
//   strokes dump MODEL.bin
//   strokes train-builtin [--seed N] [--samples N] [--out FILE | --check FILE]
//   strokes eval [--seed N] [--samples N] [--json]
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "aueStrokeClassifier.h"
#include "manager.h"
#include "models.h"
#include "strokes.h"
#include "tool_files.h"
#include "vammem.h"

namespace {

// A drawing is a few kilobytes; the generated tables under a megabyte.
constexpr size_t kMaxTextBytes = 16u << 20;

// A regular file or standard input ("-") of at most maxBytes; false with
// "PATH: what" in error.
bool readFile(const std::string& path, std::string& out, std::string& error, size_t maxBytes = kMaxTextBytes) {
  std::vector<uint8_t> bytes;
  if (!touchtools::readWholeFile(path, maxBytes, bytes, error)) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

int fail(const std::string& msg) {
  std::cerr << "strokes: " << msg << "\n";
  return 1;
}

bool readModel(const std::string& path, TrainedModelType& out, std::string& error) {
  const std::string holds = ": a model buffer holds " + std::to_string(sizeof(TrainedModelType)) + " bytes";
  std::string bytes;
  if (!readFile(path, bytes, error, sizeof(TrainedModelType))) {
    if (error.find(": larger than ") != std::string::npos) error = touchtools::inputName(path) + holds;
    return false;
  }
  if (bytes.size() != sizeof(TrainedModelType)) {
    error = touchtools::inputName(path) + holds;
    return false;
  }
  std::memcpy(&out, bytes.data(), sizeof(out));
  return true;
}

std::string candidateName(int c) {
  if (c < 0) return "-";
  if (c < VAM_NUM_BUILTIN_MODELS) return std::string("model ") + std::to_string(c) + " " + strokes::modelName(c);
  return std::string("user slot ") + std::to_string(c - VAM_USER_GESTURE_BASE);
}

int runTry(const std::string& file, const std::string& svg, const std::string& modelBuffer, bool json) {
  std::string text, err;
  if (!readFile(file, text, err)) return fail(err);
  strokes::Drawing d;
  if (!strokes::parseDrawing(text, d, err)) return fail(file + ": " + err);
  static TrainedModelType buffer;
  if (!modelBuffer.empty() && !readModel(modelBuffer, buffer, err)) return fail(err);
  if (vammem_alloc() != 0) return fail("no working memory");
  if (!modelBuffer.empty()) vammem_get()->manager_instance.SetModelPtr(&buffer);
  const strokes::TryResult r = strokes::tryDrawing(d);
  vammem_free();

  if (json) {
    nlohmann::json cands = nlohmann::json::array();
    for (int i = 0; i < 5; ++i) {
      if (r.matches[i] < 0) continue;
      cands.push_back({{"candidate", r.matches[i]}, {"name", candidateName(r.matches[i])}, {"score", r.scores[i]}});
    }
    std::cout << nlohmann::json{{"gesture", r.gesture},
                                {"symbol", strokes::gestureSymbol(r.gesture)},
                                {"candidates", cands}}
                     .dump()
              << "\n";
  } else {
    std::printf("gesture %d (%s)\n", r.gesture, strokes::gestureSymbol(r.gesture));
    for (int i = 0; i < 5; ++i) {
      if (r.matches[i] < 0) {
        std::printf("  %d. -\n", i + 1);
      } else {
        std::printf("  %d. %-16s %10.3f\n", i + 1, candidateName(r.matches[i]).c_str(),
                    static_cast<double>(r.scores[i]));
      }
    }
  }
  if (!svg.empty() && !touchtools::writeWholeText(svg, strokes::trySvg(r), err)) return fail(err);
  return 0;
}

// Trains one user symbol from 1 to 3 drawings into the model buffer file (a
// new, empty buffer when the file does not exist yet), as the engine's
// add-symbol command does.
int runTrain(const std::vector<std::string>& files, const std::string& modelFile, bool json) {
  std::vector<strokes::Drawing> samples;
  for (const std::string& f : files) {
    std::string text, err;
    if (!readFile(f, text, err)) return fail(err);
    strokes::Drawing d;
    if (!strokes::parseDrawing(text, d, err)) return fail(f + ": " + err);
    samples.push_back(d);
  }
  static StrokeTrngData data;
  std::string err;
  if (!strokes::toTrainingData(samples, data, err)) return fail(err);
  // The buffer file is replaced only when it is a regular file or absent;
  // refused before any training.
  touchtools::OutputFile out;
  if (!out.open(modelFile, err)) return fail(err);
  static TrainedModelType buffer;
  std::memset(&buffer, 0, sizeof(buffer));
  std::error_code absent;
  if (std::filesystem::exists(modelFile, absent) && !readModel(modelFile, buffer, err)) return fail(err);

  StrokeClassifierParams params = strokes::referenceClassifierParams();
  StrokeClassifierHandle sc = nullptr;
  if (Aue_Stroke_Classifier_Init(&sc, &params) != AUE_SUCCESS) return fail("cannot create the classifier");
  StrokeModel model{sizeof(buffer), 1, &buffer};
  int id = STROKE_SYMBOL_ID_INVALID;
  int r = Aue_Stroke_Classifier_Set_Model_Buffer(sc, &model);
  if (r == AUE_SUCCESS) r = Aue_Stroke_Classifier_Add_Sym(sc, &data, &id);
  Aue_Stroke_Classifier_DeInit(&sc);
  if (json) {
    std::cout << nlohmann::json{{"result", r}, {"symbol", id}, {"model", modelFile}}.dump() << "\n";
  }
  if (r == AUE_ENOSWRES) return fail("every user slot is taken (delete one first)");
  if (r != AUE_SUCCESS) {
    return fail("training refused (result " + std::to_string(r) +
                "): a sample is taken for a known symbol, too short to train on, or out of bounds");
  }

  out.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&buffer), sizeof(buffer)));
  if (!out.commit(err)) return fail(err);
  if (!json) std::printf("trained symbol %d (slot %d) into %s\n", id, id - 513, modelFile.c_str());
  return 0;
}

}  // namespace

static int runCommand(int argc, char** argv) {
  CLI::App app{"Stroke recognizer tool: try drawings, make synthetic strokes, train the built-in models"};
  app.require_subcommand(1);

  auto* tryCmd = app.add_subcommand("try", "Recognise the strokes of a JSON file (screen pixels)");
  std::string tryFile, svgFile, modelBuffer;
  bool tryJson = false;
  tryCmd->add_option("FILE", tryFile, "JSON: {\"strokes\": [[[x, y], ...], ...]}")->required();
  tryCmd->add_option("--svg", svgFile, "Draw the normalised trajectory over the best candidate's path centroids");
  tryCmd->add_option("--model,--model-buffer", modelBuffer, "Trained-model buffer (7520 bytes) with user symbols");
  tryCmd->add_flag("--json", tryJson, "One JSON object");

  auto* synthCmd = app.add_subcommand("synth", "Write one synthetic drawing of a built-in symbol as JSON");
  std::string symbol;
  uint64_t synthSeed = 1;
  synthCmd->add_option("SYMBOL", symbol, "C, E, M, M2, S, Z, V, O, W, V2, O2, W2, or a user shape: two, alpha")
      ->required();
  synthCmd->add_option("--seed", synthSeed, "Jitter seed");

  auto* trainCmd = app.add_subcommand("train-builtin", "Train the built-in tables (models.cpp)");
  strokes::TrainOptions opt;
  std::string outFile, checkFile;
  trainCmd->add_option("--seed", opt.seed, "Seed of the training samples")->capture_default_str();
  trainCmd->add_option("--samples", opt.samplesPerModel, "Samples per model")
      ->check(CLI::Range(20, 2000))
      ->capture_default_str();
  auto* outOpt = trainCmd->add_option("--out", outFile, "Write the tables here (default: standard output)");
  trainCmd->add_option("--check", checkFile, "Regenerate and compare with this file; exit 1 when they differ")
      ->excludes(outOpt);

  auto* userTrainCmd = app.add_subcommand("train", "Train a user symbol from 1 to 3 drawings into a model buffer");
  std::vector<std::string> trainFiles;
  std::string trainModel;
  bool trainJson = false;
  userTrainCmd->add_option("SAMPLES", trainFiles, "JSON drawings of the same symbol (1 to 3)")
      ->required()
      ->expected(1, 3);
  userTrainCmd->add_option("-m,--model", trainModel, "Model buffer file (7520 bytes), created when missing")
      ->required();
  userTrainCmd->add_flag("--json", trainJson, "One JSON object");

  auto* dumpCmd = app.add_subcommand("dump", "Print each user slot of a model buffer");
  std::string dumpFile;
  dumpCmd->add_option("MODEL", dumpFile, "Model buffer file (7520 bytes)")->required();

  auto* evalCmd = app.add_subcommand("eval", "Held-out recognition rates of the compiled-in tables");
  uint64_t evalSeed = 2;
  int evalSamples = 200;
  bool evalJson = false;
  evalCmd->add_option("--seed", evalSeed, "Seed of the held-out samples")->capture_default_str();
  evalCmd->add_option("--samples", evalSamples, "Samples per symbol")
      ->check(CLI::Range(1, 5000))
      ->capture_default_str();
  evalCmd->add_flag("--json", evalJson, "One JSON object");

  CLI11_PARSE(app, argc, argv);

  if (tryCmd->parsed()) return runTry(tryFile, svgFile, modelBuffer, tryJson);

  if (userTrainCmd->parsed()) return runTrain(trainFiles, trainModel, trainJson);

  if (dumpCmd->parsed()) {
    static TrainedModelType buffer;
    std::string err;
    if (!readModel(dumpFile, buffer, err)) return fail(err);
    std::cout << strokes::dumpModel(buffer);
    return 0;
  }

  if (synthCmd->parsed()) {
    const int u = strokes::userShapeByName(symbol);
    if (u >= 0) {
      strokes::Rng rng(synthSeed);
      std::cout << strokes::drawingToJson({strokes::synthUserShape(static_cast<strokes::UserShape>(u), rng)}) << "\n";
      return 0;
    }
    const int m = strokes::modelByName(symbol);
    if (m < 0) return fail("unknown symbol " + symbol);
    const strokes::TemplateParams p = strokes::calibrateTemplates(g_ModelsSeed);
    strokes::Rng rng(synthSeed);
    std::cout << strokes::drawingToJson({strokes::synthStroke(m, p.shape[m], rng)}) << "\n";
    return 0;
  }

  if (trainCmd->parsed()) {
    const strokes::TrainReport rep = strokes::trainBuiltin(opt);
    for (int m = 0; m < strokes::kNumModels; ++m) {
      std::fprintf(stderr, "model %2d %-2s shape %9.4f mean length %.3f\n", m, strokes::modelName(m),
                   rep.params.shape[m], rep.meanLength[m]);
    }
    if (!checkFile.empty()) {
      std::string committed, err;
      if (!readFile(checkFile, committed, err)) return fail(err);
      if (committed != rep.source) return fail(checkFile + " differs from the regenerated tables");
      std::fprintf(stderr, "%s matches\n", checkFile.c_str());
      return 0;
    }
    if (outFile.empty()) {
      std::cout << rep.source;
      return 0;
    }
    std::string err;
    if (!touchtools::writeWholeText(outFile, rep.source, err)) return fail(err);
    return 0;
  }

  if (evalCmd->parsed()) {
    if (vammem_alloc() != 0) return fail("no working memory");
    const strokes::EvalReport r = strokes::evaluateBuiltin(evalSeed, evalSamples);
    vammem_free();
    static const char* const kDistractors[5] = {"line", "L", "dot", "scribble", "two strokes"};
    if (evalJson) {
      nlohmann::json rates, rej;
      for (int m = 0; m < strokes::kNumModels; ++m) rates[strokes::modelName(m)] = r.rate[m];
      for (int k = 0; k < 5; ++k) rej[kDistractors[k]] = r.rejected[k];
      std::cout << nlohmann::json{{"samples", r.samples}, {"recognised", rates}, {"rejected", rej}}.dump() << "\n";
    } else {
      for (int m = 0; m < strokes::kNumModels; ++m) {
        std::printf("%-3s recognised %5.1f %%\n", strokes::modelName(m), 100.0 * r.rate[m]);
      }
      for (int k = 0; k < 5; ++k) std::printf("%-11s rejected %5.1f %%\n", kDistractors[k], 100.0 * r.rejected[k]);
    }
    return 0;
  }
  return 0;
}

// What a command printed reaches standard output, or the run fails.
int main(int argc, char** argv) {
  const int status = runCommand(argc, argv);
  std::string err;
  if (!touchtools::flushStandardOutput(err)) return fail(err);
  return status;
}
