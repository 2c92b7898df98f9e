#!/usr/bin/python3
"""Writes small point graphs with distinct path costs and, for pairs of their
points, the next point of networkx's Dijkstra shortest path (-1 when the two
are the same point or not connected). Run from this folder; the test reads
the committed file."""
import itertools
import math
import random

import networkx as nx

random.seed(82)
out = []
graphs = 0
while graphs < 12:
    p = random.randint(4, 9)
    pts = [(round(random.uniform(-10, 10), 2), round(random.uniform(-10, 10), 2), round(random.uniform(-3, 3), 2))
           for _ in range(p)]
    pairs = list(itertools.combinations(range(p), 2))
    random.shuffle(pairs)
    links = pairs[:random.randint(p - 1, min(len(pairs), 2 * p))]
    g = nx.Graph()
    g.add_nodes_from(range(p))
    for a, b in links:
        g.add_edge(a, b, weight=math.dist(pts[a], pts[b]))
    queries = []
    ok = True
    for s in range(p):
        for t in range(p):
            if s == t:
                queries.append((s, t, -1))
                continue
            if not nx.has_path(g, s, t):
                queries.append((s, t, -1))
                continue
            # Distinct costs: the best simple path must beat the second by a margin.
            paths = list(itertools.islice(nx.shortest_simple_paths(g, s, t, weight='weight'), 2))
            cost = [nx.path_weight(g, q, 'weight') for q in paths]
            if len(cost) > 1 and cost[1] - cost[0] < 1e-3:
                ok = False
                break
            queries.append((s, t, nx.dijkstra_path(g, s, t)[1]))
        if not ok:
            break
    if not ok:
        continue
    graphs += 1
    out.append('graph %d %d %d' % (p, len(links), len(queries)))
    out += ['%g %g %g' % q for q in pts]
    out += ['%d %d' % l for l in links]
    out += ['%d %d %d' % q for q in queries]
with open('data/path_graphs.txt', 'w') as f:
    f.write('\n'.join(out) + '\n')
