"""YAML and TOML documents decoded by `_codec_decode` into Python objects.

Prints peer/ours (higher is better): a 10 MB config-like YAML document against
`yaml.load(..., Loader=yaml.CSafeLoader)` (goal >= 5) and a 1 MB TOML document
against `tomllib.loads` (goal >= 10). One run each. Not a test: nothing here fails.
"""
import random
import tomllib

import yaml

from tessmar import _native as native

from _timing import best, fmt


def row(name, ours, theirs, goal):
    t_ours, t_theirs = best(ours, 1), best(theirs, 1)
    print(f"{name:<44} {fmt(t_ours)} {fmt(t_theirs)} peer/ours {t_theirs / t_ours:6.2f} (goal {goal})", flush=True)


def yaml_document(services, rng):
    out = []
    for i in range(services):
        out.append(
            f"service-{i}:\n"
            f"  image: registry.example.com/team/app-{i % 17}:1.{i % 9}.{i % 5}\n"
            f"  replicas: {rng.randrange(1, 12)}\n"
            f"  enabled: {'true' if i % 3 else 'false'}\n"
            f"  ratio: {rng.random():.6f}\n"
            f"  ports: [{8000 + i % 100}, {9000 + i % 50}]\n"
            f"  env:\n"
            f"    - name: LOG_LEVEL\n"
            f"      value: {'debug' if i % 2 else 'info'}\n"
            f"    - name: REGION\n"
            f"      value: 'eu-west-{i % 3}'\n"
            f"  labels: {{team: core, tier: \"{i % 4}\"}}\n")
    return "".join(out).encode()


def toml_document(tables, rng):
    out = []
    for i in range(tables):
        out.append(
            f"[server_{i}]\n"
            f'host = "10.0.{i % 256}.{i % 7}"\n'
            f"port = {1024 + i}\n"
            f"weight = {rng.random():.5f}\n"
            f"enabled = {'true' if i % 2 else 'false'}\n"
            f"started = 1979-05-27T07:32:{i % 60:02d}Z\n"
            f'tags = ["a", "b", "{i % 9}"]\n'
            f"limits = {{ cpu = {i % 8}, mem = {i * 3} }}\n\n")
    return "".join(out).encode()


def main():
    rng = random.Random(7)
    document = yaml_document(39_000, rng)
    print(f"YAML document: {len(document) / 1e6:.1f} MB")
    limits = {"max_nodes": 1 << 62}
    row("YAML _codec_decode vs CSafeLoader", lambda: native._codec_decode(document, "yaml", **limits),
        lambda: yaml.load(document, Loader=yaml.CSafeLoader), 5)
    text = toml_document(6_300, rng)
    print(f"TOML document: {len(text) / 1e6:.1f} MB")
    decoded = text.decode()
    row("TOML _codec_decode vs tomllib.loads", lambda: native._codec_decode(text, "toml", **limits),
        lambda: tomllib.loads(decoded), 10)


if __name__ == "__main__":
    main()
