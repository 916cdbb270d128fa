<?php
// Makes the benchmark's game folder: about SIZE_MB decimal megabytes in files of mixed sizes
// (many small, some medium, a few large), compressible like game data, and its MD5 list.
//
//   php makedata.php GAME_DIR SIZE_MB MANIFEST [SEED] [BIG_MB]
//
// With BIG_MB, two of the files are archives of BIG_MB decimal megabytes each, of the same mixed
// content as the medium files (bzip2 packs them about 2.3x), and the rest of SIZE_MB is made of
// small and medium files only: a game that ships a few huge archives.
//
// The content is a deterministic function of SIZE_MB and SEED: segments of random bytes (like
// already compressed textures, sounds and video), text (scripts, configs, XML), structured
// binary (quantised meshes, index buffers, 16-bit audio) and repetitive runs (padding, tiles).
// Large files are mostly random, so that their bzip2 copy stays above 9 MiB and the launcher
// fetches them alone. MANIFEST gets one "md5  path" line per file (md5sum's format), paths
// relative to GAME_DIR with "/" separators; every name is made of [a-z0-9_./] only, so the
// baselines can use it in URLs unescaped.

declare(strict_types=1);

const KIB = 1024;
const MIB = 1024 * 1024;
const POOL_BYTES = 8 * MIB;

if ($argc < 4) {
    fwrite(STDERR, "usage: php makedata.php GAME_DIR SIZE_MB MANIFEST [SEED]\n");
    exit(2);
}
$gameDir = rtrim($argv[1], '/');
$total = (int)round((float)$argv[2] * 1e6);
$manifestPath = $argv[3];
$seed = (int)($argv[4] ?? 1);
$bigEach = (int)round((float)($argv[5] ?? 0) * 1e6);
if ($total < 1e6) {
    fwrite(STDERR, "makedata: SIZE_MB must be at least 1\n");
    exit(2);
}
if ($bigEach > 0 && 2 * $bigEach >= $total) {
    fwrite(STDERR, "makedata: SIZE_MB must be larger than twice BIG_MB\n");
    exit(2);
}

$rng = new Random\Randomizer(new Random\Engine\Xoshiro256StarStar($seed));

function rand_int(int $lo, int $hi): int
{
    global $rng;
    return $rng->getInt($lo, $hi);
}

function rand_float(): float
{
    global $rng;
    return $rng->getInt(0, PHP_INT_MAX) / PHP_INT_MAX;
}

// A size between $lo and $hi, spread evenly on a logarithmic scale (many more small ones).
function log_uniform(int $lo, int $hi): int
{
    return (int)round(exp(log($lo) + rand_float() * (log($hi) - log($lo))));
}

// Text like the game's scripts, configuration and level XML: bzip2 packs it about 4-6x.
function text_pool(): string
{
    $kinds = ['npc_guard', 'npc_trader', 'chest', 'torch', 'door', 'boar', 'wolf', 'banner',
        'well', 'cart', 'barrel', 'lantern', 'altar', 'bridge', 'tree_oak', 'tree_pine'];
    $factions = ['varnholt', 'northmark', 'free_folk', 'outlaws', 'none'];
    $words = ['the', 'gate', 'of', 'varnholt', 'stands', 'open', 'at', 'dawn', 'bring', 'iron',
        'to', 'smith', 'and', 'wait', 'for', 'word', 'from', 'keep', 'quest', 'reward', 'gold'];
    $out = [];
    $size = 0;
    $id = 1000;
    while ($size < POOL_BYTES) {
        switch (rand_int(0, 3)) {
            case 0:
            case 1:
                $line = sprintf('<entity id="%d" type="%s" x="%.2f" y="%.2f" z="%.2f" rot="%d" hp="%d" faction="%s"/>',
                    $id++, $kinds[rand_int(0, count($kinds) - 1)], rand_int(-400000, 400000) / 100,
                    rand_int(-400000, 400000) / 100, rand_int(0, 20000) / 100, rand_int(0, 359),
                    rand_int(1, 20) * 10, $factions[rand_int(0, count($factions) - 1)]);
                break;
            case 2:
                $n = rand_int(4, 14);
                $sentence = [];
                for ($i = 0; $i < $n; $i++) {
                    $sentence[] = $words[rand_int(0, count($words) - 1)];
                }
                $line = sprintf('dialog[%d] = "%s"', $id++, implode(' ', $sentence));
                break;
            default:
                $line = sprintf('%s.%s = %d', $kinds[rand_int(0, count($kinds) - 1)],
                    ['speed', 'armor', 'damage', 'respawn', 'loot_table'][rand_int(0, 4)], rand_int(0, 5000));
        }
        $out[] = $line;
        $size += strlen($line) + 1;
    }
    return implode("\n", $out) . "\n";
}

// Binary like quantised vertex data, index buffers and 16-bit audio: bzip2 packs it 2-4x.
function binary_pool(): string
{
    $parts = [];
    $size = 0;
    while ($size < POOL_BYTES) {
        switch (rand_int(0, 2)) {
            case 0:  // vertices: smooth positions quantised to 1/64, unit normals to 1/16
                $n = rand_int(2000, 8000);
                $v = [];
                $x = 0.0;
                $y = 0.0;
                $z = 0.0;
                for ($i = 0; $i < $n; $i++) {
                    $x += rand_int(-16, 16) / 64;
                    $y += rand_int(-16, 16) / 64;
                    $z += rand_int(-4, 4) / 64;
                    array_push($v, $x, $y, $z, rand_int(-16, 16) / 16, rand_int(-16, 16) / 16, 1.0);
                }
                $part = pack('g*', ...$v);
                break;
            case 1:  // triangle indices: mostly neighbours of the previous vertex
                $n = rand_int(6000, 24000);
                $v = [];
                $base = 0;
                for ($i = 0; $i < $n; $i++) {
                    $base = ($base + rand_int(0, 2)) % 65536;
                    $v[] = ($base + rand_int(0, 3)) % 65536;
                }
                $part = pack('v*', ...$v);
                break;
            default:  // audio: two tones with a little noise
                $n = rand_int(8000, 32000);
                $f1 = rand_int(2, 40) / 1000;
                $f2 = rand_int(2, 40) / 700;
                $v = [];
                for ($i = 0; $i < $n; $i++) {
                    $s = (int)(6000 * sin($i * $f1) + 3000 * sin($i * $f2)) + rand_int(-6, 6);
                    $v[] = $s & 0xFFFF;
                }
                $part = pack('v*', ...$v);
        }
        $parts[] = $part;
        $size += strlen($part);
    }
    return implode('', $parts);
}

$textPool = text_pool();
$binaryPool = binary_pool();

// One segment of $len bytes of the given kind.
function segment(string $kind, int $len): string
{
    global $rng, $textPool, $binaryPool;
    switch ($kind) {
        case 'random':
            return $rng->getBytes($len);
        case 'text':
            return substr($textPool, rand_int(0, strlen($textPool) - $len), $len);
        case 'binary':
            return substr($binaryPool, rand_int(0, strlen($binaryPool) - $len), $len);
        default:  // repetitive: a short random tile repeated, or zero padding
            $tile = rand_int(0, 3) === 0 ? "\0" : $rng->getBytes(rand_int(16, 2048));
            return substr(str_repeat($tile, intdiv($len, strlen($tile)) + 1), 0, $len);
    }
}

// The kind of the next segment for the mixed (small and medium) files.
function mixed_kind(): string
{
    $r = rand_int(0, 99);
    if ($r < 10) {
        return 'random';
    }
    if ($r < 50) {
        return 'text';
    }
    if ($r < 88) {
        return 'binary';
    }
    return 'repetitive';
}

// The plan: [relative path, size, kind] for every file; kind 'large' (mostly random), 'big' (an
// archive of mixed content) or 'mixed'.
$plan = [];
$plan[] = ['bin/varnholt', 0, 'mixed'];  // the game program, written below
$largeBudget = $total >= 40e6 && $bigEach == 0 ? (int)($total * 0.15) : 0;
$mediumBudget = (int)(($total - 2 * $bigEach) * 0.45);
for ($i = 0; $i < ($bigEach > 0 ? 2 : 0); $i++) {
    $plan[] = [sprintf('data/archives/world_%d.pak', $i), $bigEach, 'big'];
}
$largeMin = 12 * MIB;
$largeMax = 40 * MIB;
if ($largeBudget > 0) {
    $count = max(1, (int)round($largeBudget / (26 * MIB)));
    $each = max($largeMin, intdiv($largeBudget, $count));
    for ($i = 0; $i < $count; $i++) {
        $size = min($largeMax, max($largeMin, (int)($each * (0.75 + 0.5 * rand_float()))));
        $dir = $i % 2 === 0 ? 'data/paks' : 'data/video';
        $plan[] = [sprintf('%s/%s_%02d.%s', $dir, $i % 2 === 0 ? 'region' : 'intro', $i, $i % 2 === 0 ? 'pak' : 'bik'), $size, 'large'];
        $largeBudget -= $size;
    }
}
$used = 0;
foreach ($plan as $p) {
    $used += $p[1];
}
$mediumDirs = [['data/textures', 'tex', 'dds'], ['data/sounds', 'snd', 'ogg'], ['data/models', 'mdl', 'mesh']];
$smallDirs = [['scripts', 'quest', 'lua'], ['config', 'table', 'ini'], ['data/ui', 'icon', 'png'],
    ['data/levels', 'cell', 'xml'], ['data/anims', 'anim', 'bin']];
$counter = [];
// Files of a category until its budget is used; 200 files per subfolder.
$addFiles = function (array $dirs, int $budget, int $lo, int $hi) use (&$plan, &$counter, &$used) {
    while ($budget > $lo) {
        $size = min($budget, log_uniform($lo, $hi));
        [$dir, $stem, $ext] = $dirs[rand_int(0, count($dirs) - 1)];
        $n = $counter[$dir] = ($counter[$dir] ?? 0) + 1;
        $plan[] = [sprintf('%s/%02d/%s_%05d.%s', $dir, intdiv($n - 1, 200), $stem, $n, $ext), $size, 'mixed'];
        $budget -= $size;
        $used += $size;
    }
};
$addFiles($mediumDirs, $mediumBudget, 512 * KIB, 8 * MIB);
$addFiles($smallDirs, $total - $used, 256, 512 * KIB);

$manifest = fopen($manifestPath, 'wb');
$written = 0;
foreach ($plan as [$path, $size, $kind]) {
    $full = $gameDir . '/' . $path;
    if (!is_dir(dirname($full)) && !mkdir(dirname($full), 0755, true)) {
        fwrite(STDERR, "makedata: cannot create " . dirname($full) . "\n");
        exit(1);
    }
    $out = fopen($full, 'wb');
    $md5 = hash_init('md5');
    if ($path === 'bin/varnholt') {
        $data = "#!/bin/sh\necho \"Varnholt would start here.\"\n";
        fwrite($out, $data);
        hash_update($md5, $data);
        $size = strlen($data);
    } else {
        $left = $size;
        while ($left > 0) {
            if ($kind === 'large') {
                // Per MiB: 85 % random, the rest mixed; the bzip2 copy stays above 9 MiB.
                $chunk = min($left, MIB);
                $random = (int)($chunk * 0.85);
                $data = $rng->getBytes($random) . segment(mixed_kind(), $chunk - $random);
            } else {
                $len = min($left, rand_int(min($left, 4 * KIB), 256 * KIB));
                $data = segment(mixed_kind(), $len);
            }
            fwrite($out, $data);
            hash_update($md5, $data);
            $left -= strlen($data);
        }
    }
    fclose($out);
    fwrite($manifest, hash_final($md5) . '  ' . $path . "\n");
    $written += $size;
}
fclose($manifest);
printf("%d files, %d bytes\n", count($plan), $written);
