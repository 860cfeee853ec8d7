// strokes: the stroke recognizer's host tool.
//   strokes try FILE.json [--svg OUT.svg] [--json] [--model FILE] [-c CONFIG.toml]
//   strokes synth SYMBOL [--seed N]
//   strokes train A.json [B.json [C.json]] -m MODEL.bin [--json] [-c CONFIG.toml]
//   strokes dump MODEL.bin
//   strokes train-builtin [--seed N] [--samples N] [--out FILE | --check FILE]
//   strokes eval [--seed N] [--samples N] [--json] [-c CONFIG.toml] [--user N | --lengths]
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "aueStrokeClassifier.h"
#include "manager.h"
#include "models.h"
#include "strokes.h"
#include "tool_app.h"
#include "tool_cli.h"
#include "tool_files.h"
#include "vammem.h"

namespace {

// Each subcommand becomes one run of the recognizer's library, with the result printed as text or,
// where offered, as one JSON object. runCommand binds the options to local variables, parses them
// and branches to the one subcommand given; runTry and runTrain hold the longer ones. Both pass a
// drawing through the same stages, read, parse, collect with a configuration, and only then open a
// Road, bind a model buffer to it and ask the engine. Helpers report trouble by returning false
// and filling an error string, which ends in fail, whose value is the exit status. Results go to
// standard output, the training report and failed checks stay apart from them.
constexpr const char* kProgram = "strokes";

// The generated tables are under a megabyte.
constexpr size_t kMaxTextBytes = 16u << 20;
// A drawing the engine takes has at most 360 points, a few kilobytes of
// JSON; a larger file is refused before it is read and parsed.
constexpr size_t kMaxDrawingBytes = 1u << 20;

// A regular file or standard input ("-") of at most maxBytes; false with
// "PATH: what" in error.
bool readFile(const std::string& path, std::string& out, std::string& error, size_t maxBytes = kMaxTextBytes) {
  // The bytes are read into a vector first and copied to the string only on success, so out keeps
  // its old content when reading fails.
  std::vector<uint8_t> bytes;
  if (!touchtools::readWholeFile(path, maxBytes, bytes, error)) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

// Returns the exit status as well as reporting, so a caller can leave with "return fail(...)" in
// one step.
int fail(const std::string& msg) { return touchtools::failWith(kProgram, msg); }

// A drawing file of at most kMaxDrawingBytes.
bool readDrawing(const std::string& path, std::string& out, std::string& error) {
  if (readFile(path, out, error, kMaxDrawingBytes)) return true;
  // The size refusal is recognised by its wording alone, so this text must stay in step with the
  // message readWholeFile writes. Other errors pass on unchanged.
  if (error.find(": larger than ") != std::string::npos)
    error += " (a drawing the engine takes has at most " + std::to_string(AUE_STROKE_MAX_POINTS) + " points)";
  return false;
}

// Loads a model buffer file, accepting only one of exactly sizeof(TrainedModelType) bytes. On a
// false return out is untouched, since the copy is the last step.
bool readModel(const std::string& path, TrainedModelType& out, std::string& error) {
  const std::string holds = ": a model buffer holds " + std::to_string(sizeof(TrainedModelType)) + " bytes";
  std::string bytes;
  // The read limit equals the wanted size, so a file that is too long already fails here, while
  // one that is too short is read and caught by the size comparison below. Both end in the same
  // message.
  if (!readFile(path, bytes, error, sizeof(TrainedModelType))) {
    if (error.find(": larger than ") != std::string::npos) error = touchtools::inputName(path) + holds;
    return false;
  }
  if (bytes.size() != sizeof(TrainedModelType)) {
    error = touchtools::inputName(path) + holds;
    return false;
  }
  // The struct's bytes are taken as they stand, the mirror of what runTrain writes, so any change
  // to the layout of TrainedModelType also changes the file format.
  std::memcpy(&out, bytes.data(), sizeof(out));
  return true;
}

// The configuration of -c, or the reference built into the program.
bool roadConfig(const std::string& file, strokes::RoadConfig& out, std::string& error) {
  // An empty name means that -c was not given.
  if (file.empty()) {
    out = strokes::referenceRoadConfig();
    return true;
  }
  std::string text;
  if (!readFile(file, text, error)) return false;
  return strokes::loadRoadConfig(text, file, out, error);
}

// Recognises one drawing and explains the outcome. A drawing that the engine drops or finds no
// symbol for is still an answer and exits with 0; only input that cannot be read or judged, or
// output that cannot be written, ends in fail.
int runTry(const std::string& file, const std::string& svg, const std::string& modelBuffer,
           const std::string& configFile, bool json) {
  std::string text, err;
  if (!readDrawing(file, text, err)) return fail(err);
  strokes::Drawing d;
  if (!strokes::parseDrawing(text, d, err)) return fail(file + ": " + err);
  strokes::RoadConfig rc;
  if (!roadConfig(configFile, rc, err)) return fail(err);
  // Static storage outlives the Road that is handed its address. The buffer is bound only when
  // --model names a file.
  static TrainedModelType buffer;
  if (!modelBuffer.empty() && !readModel(modelBuffer, buffer, err)) return fail(err);
  // The engine's road: the collector takes the points one report at a time.
  const strokes::CollectResult c = strokes::collectDrawing(d, rc);
  if (!c.ok) {
    // A refused drawing is sorted by its raw sample count over all strokes. With a limit of n, n +
    // 1 samples are an input error and fail, while n or fewer mean that the engine dropped a
    // drawing of acceptable length, which is printed as gesture -1.
    const int limit = rc.collect.nStrokeLenMax;
    size_t samples = 0;
    for (const strokes::Stroke& s : d) samples += s.size();
    if (samples > static_cast<size_t>(limit)) return fail(file + ": " + c.why);
    if (json) {
      std::cout << nlohmann::json{{"gesture", -1}, {"symbol", "none"}, {"dropped", c.why}}.dump() << "\n";
    } else {
      std::printf("gesture -1 (none): the engine drops the drawing: %s\n", c.why.c_str());
    }
    return 0;
  }
  // The collector settles a double tap by itself, so no Road is opened. The JSON object here
  // carries symbolId but no gesture key, unlike the other outcomes.
  if (c.doubleTap) {
    if (json) {
      std::cout << nlohmann::json{{"symbolId", STROKE_SYMBOL_ID_DOUBLE_TAP}, {"symbol", "double tap"}}.dump() << "\n";
    } else {
      std::printf("double tap (symbol %d)\n", STROKE_SYMBOL_ID_DOUBLE_TAP);
    }
    return 0;
  }
  // The recognizer reads at most 198 points; the engine would cut the rest.
  size_t points = 0;
  // Each stroke costs its points plus one place for its end, and the comparison below adds one
  // more for the whole drawing. With the limit of 198, a single stroke of 196 points counts 196 +
  // 1 + 1 = 198 and passes, while one of 197 counts 199 and is refused.
  for (const strokes::Stroke& s : c.drawing) points += s.size() + 1;
  if (points + 1 > VAM_MAX_INPUT_VALUES / 2 - 2) {
    return fail(file + ": the recognizer reads at most 198 points with their stroke ends; this drawing has " +
                std::to_string(points + 1) + " after the engine's pre-processing (draw it with fewer samples)");
  }
  strokes::Road road;
  if (!road.open(rc, err)) return fail(err);
  // The Road must be open before the buffer can be bound, and the binding must come before explain
  // for the user symbols to take part.
  if (!modelBuffer.empty() && !road.setModel(&buffer)) return fail("cannot bind the model buffer");
  const strokes::TryResult r = road.explain(c.drawing);
  road.close();

  if (json) {
    nlohmann::json cands = nlohmann::json::array();
    // The five places are in rank order and a negative match marks an empty one. JSON leaves empty
    // places out, so the array can be shorter than five; the text output prints "-" to keep the
    // rank numbers.
    for (int i = 0; i < 5; ++i) {
      if (r.matches[i] < 0) continue;
      cands.push_back(
          {{"candidate", r.matches[i]}, {"name", strokes::candidateName(r.matches[i])}, {"score", r.scores[i]}});
    }
    nlohmann::json verdicts = nlohmann::json::array();
    for (int i = 0; i < r.verdicts.count; ++i) {
      const VAMCandidateVerdict& v = r.verdicts.v[i];
      verdicts.push_back({{"candidate", v.candidate},
                          {"name", strokes::candidateName(v.candidate)},
                          {"check", VAMCheckName(v.check)},
                          {"text", strokes::verdictText(v)}});
    }
    nlohmann::json o{{"gesture", r.gesture},
                     {"symbol", strokes::gestureSymbol(r.gesture)},
                     {"symbolId", r.symbolId},
                     {"candidates", cands},
                     {"verdicts", verdicts}};
    // A nonzero finalCheck means that the best-ranked candidate was rejected afterwards; without
    // such a rejection the key is absent.
    if (r.verdicts.finalCheck != 0) o["dropped"] = VAMCheckName(r.verdicts.finalCheck);
    std::cout << o.dump() << "\n";
  } else {
    std::printf("gesture %d (%s)\n", r.gesture, strokes::gestureSymbol(r.gesture));
    for (int i = 0; i < 5; ++i) {
      if (r.matches[i] < 0) {
        std::printf("  %d. -\n", i + 1);
      } else {
        std::printf("  %d. %-16s %10.3f\n", i + 1, strokes::candidateName(r.matches[i]).c_str(),
                    static_cast<double>(r.scores[i]));
      }
    }
    if (r.verdicts.finalCheck != 0) {
      std::printf("the ranked first is dropped by the %s\n", VAMCheckName(r.verdicts.finalCheck));
    }
    // With no verdicts no candidate was judged at all, and the stroke count tells why: several
    // strokes can match only user symbols of that count, while a single stroke had too few points.
    if (r.verdicts.count == 0) {
      std::printf("no candidate: %s\n", c.drawing.size() > 1 ? "no user symbol of this stroke count"
                                                             : "fewer than five points reach the recognizer");
    }
    std::printf("candidates (%s):\n", rc.name.c_str());
    for (int i = 0; i < r.verdicts.count; ++i) std::printf("  %s\n", strokes::verdictText(r.verdicts.v[i]).c_str());
  }
  // The picture comes last, so a failed write still leaves the result on standard output but gives
  // a failing status. Drops and double taps return earlier and draw nothing.
  if (!svg.empty() && !touchtools::writeWholeText(svg, strokes::trySvg(r), err)) return fail(err);
  return 0;
}

// Trains one user symbol from 1 to 3 drawings into the model buffer file (a
// new, empty buffer when the file does not exist yet), as the engine's
// add-symbol command does.
int runTrain(const std::vector<std::string>& files, const std::string& modelFile, const std::string& configFile,
             bool json) {
  std::string err;
  strokes::RoadConfig rc;
  if (!roadConfig(configFile, rc, err)) return fail(err);
  std::vector<strokes::Drawing> samples;
  // One bad drawing ends the whole run. As none is skipped, samples[i] always belongs to files[i],
  // which the conflict message below relies on.
  for (const std::string& f : files) {
    std::string text;
    if (!readDrawing(f, text, err)) return fail(err);
    strokes::Drawing d;
    if (!strokes::parseDrawing(text, d, err)) return fail(f + ": " + err);
    // The engine trains on drawings as its collector hands them over.
    const strokes::CollectResult c = strokes::collectDrawing(d, rc);
    // Unlike in runTry, a dropped drawing is a failure here, because there is nothing to train on.
    if (!c.ok) return fail(f + ": " + c.why);
    if (c.doubleTap) return fail(f + ": the engine takes this drawing for a double tap");
    samples.push_back(c.drawing);
  }
  static StrokeTrngData data;
  if (!strokes::toTrainingData(samples, data, err)) return fail(err);
  // The buffer file is replaced only when it is a regular file or absent;
  // refused before any training.
  touchtools::OutputFile out;
  if (!out.open(modelFile, err)) return fail(err);
  static TrainedModelType buffer;
  // All zero bytes form the empty buffer that a new file starts from.
  std::memset(&buffer, 0, sizeof(buffer));
  std::error_code absent;
  // An existing file must be a complete model buffer; it is loaded so that the new symbol joins
  // those already in it.
  if (std::filesystem::exists(modelFile, absent) && !readModel(modelFile, buffer, err)) return fail(err);

  strokes::Road road;
  if (!road.open(rc, err)) return fail(err);
  // The engine trains into this buffer through the bound pointer, so binding must precede the add
  // call, and the buffer itself is what gets saved at the end.
  if (!road.setModel(&buffer)) return fail("cannot bind the model buffer");
  int id = STROKE_SYMBOL_ID_INVALID;
  const int r = Aue_Stroke_Classifier_Add_Sym(road.handle(), &data, &id);
  std::string cause;
  if (r == AUE_EBADPARAM) {
    // The engine checks each drawing against the known symbols first.
    for (size_t i = 0; i < samples.size() && cause.empty(); ++i) {
      // A result of -1 means no conflict. Values from VAM_USER_GESTURE_BASE up are user slots, so
      // base + 2 is named as slot 2; lower ones are built-in symbols. The loop stops at the first
      // conflict found.
      const int g = strokes::trainingConflict(road, samples[i]);
      if (g != -1) {
        cause = files[i] + " (drawing " + std::to_string(i + 1) + ") is taken for " +
                (g >= VAM_USER_GESTURE_BASE ? "the symbol in user slot " + std::to_string(g - VAM_USER_GESTURE_BASE) +
                                                  " (id " + std::to_string(mapToSymbolId(g)) + ")"
                                            : std::string("the built-in ") + strokes::gestureSymbol(g));
      }
    }
    // Without a conflict, the remaining reason for this result is that the drawings gave no usable
    // model.
    if (cause.empty()) cause = "no drawing gives a model to train (too short, or too few points)";
  }
  // Closed only now because the conflict search above still asks the engine.
  road.close();
  // Printed before the result is judged, so a refused training also yields an object with its code
  // and cause. Saving happens later, so only the exit status tells whether the file was written.
  if (json) {
    nlohmann::json o{{"result", r}, {"symbol", id}, {"model", modelFile}};
    if (!cause.empty()) o["cause"] = cause;
    std::cout << o.dump() << "\n";
  }
  if (r == AUE_ENOSWRES) return fail("every user slot is taken (delete one first)");
  // The cause is filled only for AUE_EBADPARAM; other codes are reported by number.
  if (r != AUE_SUCCESS) return fail("training refused: " + (cause.empty() ? "result " + std::to_string(r) : cause));

  // Reached only after successful training, so none of the refusals above writes a model.
  out.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&buffer), sizeof(buffer)));
  if (!out.commit(err)) return fail(err);
  // The slot is the id less 513: id 513 is slot 0 and id 515 is slot 2.
  if (!json) std::printf("trained symbol %d (slot %d) into %s\n", id, id - 513, modelFile.c_str());
  return 0;
}

// The built-in thresholds as the configuration's [aue] lines.
std::string thresholdLines(const float* dist, const int32_t* path, const int32_t* flex) {
  // Three lists grow in one pass over the models, with a separator before every entry but the
  // first: path values 3 and 4 become "3, 4". Each array must hold kNumModels entries.
  std::string dm, pt, fl;
  for (int m = 0; m < strokes::kNumModels; ++m) {
    char b[32];
    // %g keeps six significant digits and drops trailing zeros, so 0.5 prints as 0.5; the longest
    // such number with its separator fits well within b.
    std::snprintf(b, sizeof(b), "%s%g", m == 0 ? "" : ", ", static_cast<double>(dist[m]));
    dm += b;
    pt += (m == 0 ? "" : ", ") + std::to_string(path[m]);
    fl += (m == 0 ? "" : ", ") + std::to_string(flex[m]);
  }
  // The text ends in a newline, so callers print it without adding one.
  return "sTestFixParams.vDistMax = [" + dm + "]\nsTestFixParams.vPathThresh = [" + pt +
         "]\nsTestFixParams.vFlexibilityVar = [" + fl + "]\n";
}

}  // namespace

// Declares the whole command line, parses it once and runs the chosen subcommand. The options
// write into the locals declared beside them, so those must stay in scope until parsing is done.
static int runCommand(int argc, char** argv) {
  CLI::App app{"Stroke recognizer tool: try drawings, make synthetic strokes, train the built-in models", kProgram};
  // Exactly one subcommand is demanded, so at most one of the parsed() branches below can be
  // taken.
  app.require_subcommand(1);
  app.set_version_flag("--version", touchtools::versionText(kProgram));
  // Optional, so that an explicit level 0 can be told from no option at all.
  std::optional<int> logLevel;
  app.add_option("--log-level", logLevel,
                 "The engine's log level (0 .. 100); by default its lines are left out, strokes reports what "
                 "failed")
      ->check(CLI::Range(0, 100));

  auto* tryCmd = app.add_subcommand("try", "Recognise the strokes of a JSON file (screen pixels)");
  std::string tryFile, svgFile, modelBuffer;
  bool tryJson = false;
  tryCmd->add_option("FILE", tryFile, "JSON: {\"strokes\": [[[x, y], ...], ...]}")->required();
  tryCmd->add_option("--svg", svgFile, "Draw the normalised trajectory over the best candidate's path centroids");
  tryCmd->add_option("--model,--model-buffer", modelBuffer, "Trained-model buffer (7520 bytes) with user symbols");
  // Shared by try, train and eval; since one run has a single subcommand, their -c options cannot
  // overwrite each other.
  std::string configFile;
  tryCmd->add_option("-c,--config", configFile, "Configuration (TOML) whose thresholds judge; default: the reference");
  tryCmd->add_flag("--json", tryJson, "One JSON object");

  auto* synthCmd = app.add_subcommand("synth", "Write one synthetic drawing of a built-in symbol as JSON");
  std::string symbol;
  uint64_t synthSeed = 1;
  synthCmd
      ->add_option("SYMBOL", symbol,
                   "C, E, M, M2, S, Z, V, O, W, V2, O2, W2, or a user shape: two, alpha, infinity, triangle")
      ->required();
  synthCmd->add_option("--seed", synthSeed, "Jitter seed");

  auto* trainCmd = app.add_subcommand("train-builtin", "Train the built-in tables (models.cpp)");
  // The options are bound straight to the fields of opt, so its own initial values are the
  // defaults that the help shows.
  strokes::TrainOptions opt;
  std::string outFile, checkFile;
  trainCmd->add_option("--seed", opt.seed, "Seed of the training samples")->capture_default_str();
  trainCmd->add_option("--samples", opt.samplesPerModel, "Samples per model")
      ->check(CLI::Range(20, 2000))
      ->capture_default_str();
  // Kept in a variable so that --check can exclude it: giving both is a usage error.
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
  userTrainCmd->add_option("-c,--config", configFile, "Configuration (TOML); default: the reference");

  auto* dumpCmd = app.add_subcommand("dump", "Print each user slot of a model buffer");
  std::string dumpFile;
  dumpCmd->add_option("MODEL", dumpFile, "Model buffer file (7520 bytes)")->required();

  auto* evalCmd = app.add_subcommand(
      "eval", "Recognition on drawings made like people make them (not the training's), per shape and speed");
  uint64_t evalSeed = 2;
  int evalSamples = 200;
  bool evalJson = false;
  evalCmd->add_option("--seed", evalSeed, "Seed of the drawings")->capture_default_str();
  evalCmd->add_option("--samples", evalSamples, "Drawings per shape and speed band")
      ->check(CLI::Range(1, 5000))
      ->capture_default_str();
  evalCmd->add_option("-c,--config", configFile, "Configuration (TOML); default: the reference");
  evalCmd->add_flag("--json", evalJson, "One JSON object");
  bool evalLengths = false, evalChoose = false;
  evalCmd->add_flag("--choose-thresholds", evalChoose,
                    "Choose the configuration's built-in thresholds on this seed's drawings (not the committed seed)");
  evalCmd->add_flag("--lengths", evalLengths,
                    "Normalised lengths of the built-in symbols per speed band, on the training generator and on this "
                    "one, and what the length check's windows let through");
  int evalPeople = 0;
  evalCmd->add_option("--user", evalPeople, "User symbols instead: N people each train each shape from three drawings")
      ->check(CLI::Range(1, 1000));

  // A returned status means that the run ends here, without any command; otherwise parsing
  // succeeded and the variables are filled.
  if (const std::optional<int> status = touchtools::parseCommandLine(app, argc, argv, kProgram)) return *status;
  // An explicit option wins, then a TOUCH_LOG_LEVEL in the environment is left to take effect, and
  // only without either is the level set to 100. This comes before the commands so that it already
  // holds when they open the engine.
  if (logLevel)
    touchtools::setLogLevel(*logLevel);
  else if (std::getenv("TOUCH_LOG_LEVEL") == nullptr)
    touchtools::setLogLevel(100);

  if (tryCmd->parsed()) return runTry(tryFile, svgFile, modelBuffer, configFile, tryJson);

  if (userTrainCmd->parsed()) return runTrain(trainFiles, trainModel, configFile, trainJson);

  if (dumpCmd->parsed()) {
    static TrainedModelType buffer;
    std::string err;
    if (!readModel(dumpFile, buffer, err)) return fail(err);
    std::cout << strokes::dumpModel(buffer);
    return 0;
  }

  if (synthCmd->parsed()) {
    // User shape names are tried first and the built-in models after them; a name that neither
    // knows is a usage error with its own exit status.
    const int u = strokes::userShapeByName(symbol);
    if (u >= 0) {
      strokes::Rng rng(synthSeed);
      std::cout << strokes::drawingToJson({strokes::synthRawUserShape(static_cast<strokes::UserShape>(u), rng)})
                << "\n";
      return 0;
    }
    const int m = strokes::modelByName(symbol);
    if (m < 0) return touchtools::failWith(kProgram, "unknown symbol " + symbol, touchtools::kExitUsage);
    // The templates are calibrated with the seed kept with the built-in tables, not with --seed,
    // which drives only the jitter of this one drawing.
    const strokes::TemplateParams p = strokes::calibrateTemplates(g_ModelsSeed);
    strokes::Rng rng(synthSeed);
    std::cout << strokes::drawingToJson({strokes::synthRawStroke(m, p.shape[m], rng)}) << "\n";
    return 0;
  }

  if (trainCmd->parsed()) {
    // Training runs in full for --check as well. The report goes to standard error so that
    // standard output holds nothing but the tables and can be redirected to a file.
    const strokes::TrainReport rep = strokes::trainBuiltin(opt);
    for (int m = 0; m < strokes::kNumModels; ++m) {
      std::fprintf(stderr, "model %2d %-2s shape %9.4f mean length %.3f reference length %.3f\n", m,
                   strokes::modelName(m), rep.params.shape[m], rep.meanLength[m],
                   static_cast<double>(rep.refLength[m]));
    }
    // The thresholds the configuration's built-in entries should carry.
    std::fprintf(stderr, "thresholds for the configuration's [aue] table:\n%s",
                 thresholdLines(rep.distMax, rep.pathThresh, rep.flexibility).c_str());
    if (!checkFile.empty()) {
      std::string committed, err;
      if (!readFile(checkFile, committed, err)) return fail(err);
      // The comparison is exact, so even a difference in white space or line ends counts as a
      // mismatch.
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
    strokes::RoadConfig rc;
    std::string err;
    if (!roadConfig(configFile, rc, err)) return fail(err);
    // The modes are tested in a fixed order, thresholds, lengths, user symbols, then plain
    // recognition, and the first one asked for is the only one run.
    if (evalChoose) {
      const strokes::ThresholdChoice c = strokes::chooseThresholds(rc, evalSeed, evalSamples, err);
      if (!c.ok) return fail(err);
      std::printf("objective %.4f -> %.4f after %d passes (seed %llu, %d drawings per shape and band)\n%s",
                  c.startObjective, c.objective, c.passes, static_cast<unsigned long long>(evalSeed), evalSamples,
                  thresholdLines(c.params.vDistMax, c.params.vPathThresh, c.params.vFlexibilityVar).c_str());
      return 0;
    }
    if (evalLengths) {
      // Two seeds are used: the tables' own for the training generator and --seed for the drawings
      // made like people's.
      std::cout << strokes::lengthReportText(strokes::measureLengths(g_ModelsSeed, evalSeed, evalSamples));
      return 0;
    }
    if (evalPeople > 0) {
      std::cout << strokes::userReportText(strokes::evaluateUserSymbols(rc, evalSeed, evalPeople));
      return 0;
    }
    // Only the plain evaluation needs a Road opened here; the modes above are handed the
    // configuration or the seeds instead.
    strokes::Road road;
    if (!road.open(rc, err)) return fail(err);
    const strokes::PeopleReport r = strokes::evaluatePeople(road, evalSeed, evalSamples);
    // The newline is added for JSON only; the text report is printed as it comes.
    std::cout << (evalJson ? strokes::peopleReportJson(r) + "\n" : strokes::peopleReportText(r));
    return 0;
  }
  // Each subcommand has returned from its own branch by now, so this only completes the function.
  return 0;
}

// What a command printed reaches standard output, or the run fails.
int main(int argc, char** argv) { return touchtools::finish(kProgram, runCommand(argc, argv)); }
