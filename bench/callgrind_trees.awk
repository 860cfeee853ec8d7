# The instructions of a callgrind dump by the source tree of the code that
# ran them, per frame:
#
#   awk -v frames=N -f bench/callgrind_trees.awk build/road.out.1
#
# A function's own instructions go to the tree of its source file; one
# expanded from a library header goes by its name (SimRig to the test rig,
# other Sim names to the simulator). A call from a tree into a library
# (libc, libm, libstdc++) brings the library's instructions to the caller's
# tree, so a mutex the simulator takes counts as the simulator's. The
# largest items of each tree follow its line.

function named(space, v, p, id) {
  if (substr(v, 1, 1) != "(") return v
  p = index(v, ")")
  id = substr(v, 2, p - 2)
  if (p < length(v)) names[space, id] = substr(v, p + 2)
  return names[space, id]
}

function tree(f, file) {
  if (file ~ /\/host\/sim\//) return "simulator (host/sim)"
  if (file ~ /\/host\//) return "host stand-ins (host/)"
  if (file ~ /\/touch\//) return "product (touch/)"
  if (file ~ /\/(tests|bench)\//) return "test rig (tests/, bench/)"
  if (f ~ /SimRig/) return "test rig (tests/, bench/)"
  if (f ~ /Sim[A-Z]/) return "simulator (host/sim)"
  return ""
}

pending != "" {
  calls++
  caller[calls] = fn
  callee[calls] = pending
  cost[calls] = $2
  pending = ""
  next
}

/^[0-9+*-]/ {
  if (NF >= 2) {
    own[fn] += $2
    total += $2
  }
  next
}

/^[a-z]+=/ {
  eq = index($0, "=")
  k = substr($0, 1, eq - 1)
  v = substr($0, eq + 1)
  if (k == "fl") fl = named("file", v)
  else if (k == "fi" || k == "fe" || k == "cfi" || k == "cfl") named("file", v)
  else if (k == "fn") {
    fn = named("fn", v)
    if (!(fn in file)) file[fn] = fl
  } else if (k == "cfn") target = named("fn", v)
  else if (k == "calls") pending = target
}

END {
  if (frames <= 0) frames = 1
  for (f in own) {
    t = tree(f, file[f])
    if (t == "") continue
    sum[t] += own[f]
    item[t, f] += own[f]
  }
  for (c = 1; c <= calls; ++c) {
    t = tree(caller[c], file[caller[c]])
    if (t == "" || tree(callee[c], file[callee[c]]) != "") continue
    sum[t] += cost[c]
    item[t, "(library) " callee[c]] += cost[c]
  }
  printf "%-28s %10d\n", "whole process", total / frames
  for (t in sum) printf "%-28s %10d %5.1f%%\n", t, sum[t] / frames, 100 * sum[t] / total
  for (t in sum) {
    print "== " t
    n = 0
    for (key in item) {
      split(key, part, SUBSEP)
      if (part[1] == t) list[++n] = sprintf("%10d  %s", item[key] / frames, substr(part[2], 1, 90))
    }
    # The ten largest, by a selection that any awk runs.
    for (i = 1; i <= n && i <= 10; ++i) {
      best = i
      for (j = i + 1; j <= n; ++j) if (list[j] + 0 > list[best] + 0) best = j
      tmp = list[i]
      list[i] = list[best]
      list[best] = tmp
      print list[i]
    }
    delete list
  }
}
