#!/usr/bin/python3
"""Checks a Kubernetes manifest against the API's own types, as the Python
client of Debian's python3-kubernetes describes them: every key must be a
field of the object it stands in (a misspelt or misplaced key is an error,
where the cluster would drop it silently), and every value must have the
field's kind. Prints the faults and exits 1 when there are any."""
import re
import sys

import yaml
from kubernetes import client

KINDS = {("batch/v1", "Job"): "V1Job"}


def check(value, type_name, where, faults):
    if value is None:
        return
    if type_name.startswith("list["):
        if not isinstance(value, list):
            faults.append(f"{where}: une liste est attendue")
            return
        for i, item in enumerate(value):
            check(item, type_name[5:-1], f"{where}[{i}]", faults)
        return
    if type_name.startswith("dict("):
        if not isinstance(value, dict):
            faults.append(f"{where}: un objet est attendu")
            return
        inner = re.match(r"dict\(str, (.*)\)", type_name).group(1)
        for k, v in value.items():
            check(v, inner, f"{where}.{k}", faults)
        return
    if type_name in ("str", "int", "bool", "float", "object", "datetime"):
        expected = {"str": str, "int": int, "bool": bool, "float": (int, float)}.get(type_name)
        if expected and not isinstance(value, expected):
            faults.append(f"{where}: {type_name} attendu, {type(value).__name__} trouvé")
        return
    model = getattr(client, type_name)
    if not isinstance(value, dict):
        faults.append(f"{where}: un objet {type_name} est attendu")
        return
    by_json = {json: attr for attr, json in model.attribute_map.items()}
    for key, item in value.items():
        if key not in by_json:
            faults.append(f"{where}.{key}: champ inconnu de {type_name}")
            continue
        check(item, model.openapi_types[by_json[key]], f"{where}.{key}", faults)


def main(path):
    faults = []
    with open(path, encoding="utf-8") as f:
        for n, doc in enumerate(yaml.safe_load_all(f)):
            kind = KINDS.get((doc.get("apiVersion"), doc.get("kind")))
            if kind is None:
                faults.append(f"document {n}: apiVersion/kind inconnus")
                continue
            check(doc, kind, doc["kind"], faults)
    for fault in faults:
        print(f"{path}: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
