#!/usr/bin/python3
"""The campaign server's public page in Debian's headless Chromium, driven by chromium-driver.

Run by page_browser_test.cpp against a real pelorin-coordinator that holds a campaign with
units in every state, worked by named, anonymous and team workers. Checks that the figures
shown equal `status --json` (the pace too: the last hour's starts over the time the campaign
ran in it), that every chart drew, that the console stayed free of errors and that no request
left the server's origin; that the join block shows exactly the operator's file; that a
volunteer's and a team's page list their workers as `workers --json` does, and the search box
finds them; that at phone and desktop width nothing is wider than the window and no number
wraps inside a digit group, on every view; that text and the coverage bar meet WCAG AA
contrast in the rendered colours, powers are superscripts and only what a reader must hear is
announced; that the operator's view (on the operator's port) lists the set-aside unit, the
mismatch and the banned worker; that a refresh (the page's 30-second timer, fired by the test)
shows new figures without a reload, and a hidden tab asks for none until it is shown again;
and that with the server gone the page says so and keeps its figures. Keeps screenshots at
desktop and phone width. Prints every failure with what was expected and shown; exits 1 on
any failure, 2 when the browser cannot be started.
"""
import argparse
import base64
import json
import os
import re
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WAIT_SECONDS = 20
DESKTOP = (1280, 900)
PHONE = (390, 844)

# Before any script of the page: the refresh timers it sets (30 s) are kept so the test can
# fire one at once, and a marker shows whether the document was ever reloaded.
HOOK = """
window.__refreshTimers = [];
window.__loadMarker = Math.random();
const realSetTimeout = window.setTimeout.bind(window);
window.setTimeout = (fn, ms, ...rest) => {
  if (ms === 30000) window.__refreshTimers.push(fn);
  return realSetTimeout(fn, ms, ...rest);
};
"""

# Painted pixels of a canvas (alpha above zero); 0 for a chart that never drew.
PAINTED = """
const c = arguments[0];
const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
let n = 0;
for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) ++n;
return n;
"""

# Digit groups split over two lines: for every grouped number in a text node, a range over
# each group of digits must lie on one line (one client rectangle).
SPLIT_GROUPS = """
const out = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  if (!node.parentElement || !node.parentElement.getClientRects().length) continue;
  for (const m of node.data.matchAll(/\\d{1,3}(?:,\\u200b?\\d{3})+/g)) {
    for (const g of m[0].matchAll(/\\d+/g)) {
      const range = document.createRange();
      range.setStart(node, m.index + g.index);
      range.setEnd(node, m.index + g.index + g[0].length);
      const lines = new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top)));
      if (lines.size > 1) out.push(m[0]);
    }
  }
}
return out;
"""

# WCAG contrast of rendered colours: every visible text against the background behind it
# (4.5:1), the badges, and the coverage bar's segments against the bar's "open" (3:1).
CONTRAST = """
const rgb = (text) => { const m = text.match(/[\\d.]+/g).map(Number); return { c: m.slice(0, 3), a: m.length > 3 ? m[3] : 1 }; };
const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
  .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
const ratio = (x, y) => { const [a, b] = [lum(x), lum(y)].sort((p, q) => q - p); return (a + 0.05) / (b + 0.05); };
const background = (el) => {
  for (let e = el; e; e = e.parentElement) {
    const bg = rgb(getComputedStyle(e).backgroundColor);
    if (bg.a > 0) return bg.c;
  }
  return rgb(getComputedStyle(document.body).backgroundColor).c;
};
const low = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const el = node.parentElement;
  if (!node.data.trim() || !el || !el.getClientRects().length || el.closest('canvas, [hidden], details:not([open]) > :not(summary)')) continue;
  const r = ratio(rgb(getComputedStyle(el).color).c, background(el));
  if (r < 4.5) low.push(`text ${JSON.stringify(node.data.trim().slice(0, 30))} ${r.toFixed(2)}:1`);
}
for (const bar of document.querySelectorAll('.bar')) {
  const open = background(bar);
  for (const seg of bar.children) {
    const r = ratio(rgb(getComputedStyle(seg).backgroundColor).c, open);
    if (r < 3) low.push(`bar segment ${seg.className} ${r.toFixed(2)}:1 against open`);
  }
}
return low;
"""

VIEWS_SIZES = (PHONE, DESKTOP)

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def digits(text):
    return re.sub(r"[^0-9]", "", text)


def wait_for(driver, condition, what, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if condition():
                return True
        except WebDriverException:
            pass
        time.sleep(0.1)
    failures.append(f"timed out waiting for {what}")
    return False


def status_json(args):
    out = subprocess.run([args.coordinator, "--state-dir", args.state_dir, "status", "--json"],
                         check=True, capture_output=True, text=True, timeout=60).stdout
    return json.loads(out)


def start_browser(args, profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-default-apps", "--disable-extensions", "--hide-scrollbars",
                 "--force-device-scale-factor=1", f"--user-data-dir={profile}",
                 f"--window-size={DESKTOP[0]},{DESKTOP[1]}",
                 # Trust the server's key alone; verification stays on for everything else.
                 f"--ignore-certificate-errors-spki-list={args.spki}"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": HOOK})
    return driver


def load(driver, url):
    driver.get(url)
    wait_for(driver, lambda: driver.find_element(By.ID, "updated").text.startswith("Figures of"),
             f"the figures of {url}")


def campaign_card(driver, name):
    for card in driver.find_elements(By.CSS_SELECTOR, "article.campaign"):
        if card.get_attribute("data-campaign") == name:
            return card
    return None


def figure(card, name):
    return card.find_element(By.CSS_SELECTOR, f'[data-figure="{name}"]').text


def check_figures(driver, status, when):
    """Every campaign's figures on the page against `status --json`."""
    for c in status["campaigns"]:
        card = campaign_card(driver, c["name"])
        if not check(card is not None, f"{when}: no card for campaign {c['name']}"):
            continue
        name = c["name"]
        for key in ("validated_below", "starts_validated"):
            shown = digits(figure(card, key).split(" (")[0])  # "(2^128)" may follow the number
            check(shown == c[key], f"{when}: {name} shows {key} {shown}, status --json says {c[key]}")
        validated, total = figure(card, "units_validated").split(" of ")
        check(digits(validated) == str(c["units"]["validated"]) and digits(total) == c["units_total"],
              f"{when}: {name} shows {validated} of {total} units validated, status --json says "
              f"{c['units']['validated']} of {c['units_total']}")
        check(c["begin"] in digits(figure(card, "range")), f"{when}: {name}'s range does not show {c['begin']}")
        left = figure(card, "time_left")
        check((c["seconds_left"] is None) == left.startswith("unknown"),
              f"{when}: {name} shows time left {left!r}, status --json says {c['seconds_left']}")

        # The coverage table: units by state (open: every unit not in another state, made or
        # not), and starts that add up to the range.
        rows = {}
        for tr in card.find_elements(By.CSS_SELECTOR, ".coverage-table tbody tr"):
            cells = [td.get_attribute("textContent") for td in tr.find_elements(By.TAG_NAME, "td")]
            rows[cells[0]] = (int(digits(cells[1])), int(digits(cells[2])))
        units = c["units"]
        others = units["validated"] + units["pending"] + units["leased"] + units["set_aside"]
        expected = {"Validated": units["validated"], "Waiting for a copy": units["pending"], "Leased": units["leased"],
                    "Set aside": units["set_aside"], "Open": int(c["units_total"]) - others}
        for label, count in expected.items():
            got = rows.get(label, (None, None))[0]
            check(got == count, f"{when}: {name}'s coverage table shows {got} {label} units, status --json says {count}")
        check(rows.get("Validated", (0, None))[1] == int(c["starts_validated"]),
              f"{when}: {name}'s coverage table shows {rows.get('Validated')} validated starts, "
              f"status --json says {c['starts_validated']}")
        starts = sum(r[1] for r in rows.values())
        check(starts == int(c["end"]) - int(c["begin"]),
              f"{when}: {name}'s starts by state add up to {starts}, not the range's {int(c['end']) - int(c['begin'])}")


def check_charts(driver):
    canvases = driver.find_elements(By.CSS_SELECTOR, "article.campaign canvas")
    check(len(canvases) >= 2, f"only {len(canvases)} chart canvases on the page")
    for canvas in canvases:
        painted = driver.execute_script(PAINTED, canvas)
        check(painted > 500, f"the chart {canvas.get_attribute('class')} is blank ({painted} painted pixels)")


def check_console_and_origin(driver, origin, when):
    for entry in driver.get_log("browser"):
        check(entry["level"] not in ("SEVERE", "WARNING"), f"{when}: console {entry['level']}: {entry['message']}")
    requested = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        # What the page's documents asked for (the browser's own pages ask for chrome:// files).
        if message["method"] == "Network.requestWillBeSent" and \
                message["params"].get("documentURL", "").startswith(origin + "/"):
            requested.append(message["params"]["request"]["url"])
    check(len(requested) >= 5, f"{when}: only {len(requested)} requests seen: {requested}")
    for url in requested:
        check(url.startswith(origin + "/"), f"{when}: a request left the server's origin: {url}")


def screenshot(driver, size, path):
    """The whole page at this width, below the window's height too; returns the page's own
    width there."""
    driver.set_window_size(*size)
    time.sleep(0.3)  # the charts follow their boxes on resize
    width = driver.execute_script("return document.documentElement.scrollWidth")
    height = driver.execute_script("return document.documentElement.scrollHeight")
    shot = driver.execute_cdp_cmd("Page.captureScreenshot", {
        "format": "png", "captureBeyondViewport": True,
        "clip": {"x": 0, "y": 0, "width": size[0], "height": height, "scale": 1}})
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    driver.set_window_size(*DESKTOP)
    return width


def check_layout(driver, when, shots=None):
    """At phone and desktop width: nothing wider than the window, no digit group split over two
    lines, contrast in the rendered colours; screenshots when named ({width: path})."""
    for size in VIEWS_SIZES:
        driver.set_window_size(*size)
        time.sleep(0.4)  # the charts follow their boxes on resize
        inner = driver.execute_script("return window.innerWidth")
        width = driver.execute_script("return document.documentElement.scrollWidth")
        check(width <= inner, f"{when}: the page is {width} px wide in a window {inner} px wide")
        split = driver.execute_script(SPLIT_GROUPS)
        check(not split, f"{when} at {size[0]} px: numbers wrap inside a digit group: {split[:5]}")
        low = driver.execute_script(CONTRAST)
        check(not low, f"{when} at {size[0]} px: below WCAG AA contrast: {low[:8]}")
        if shots and size[0] in shots:
            screenshot(driver, size, shots[size[0]])
    driver.set_window_size(*DESKTOP)
    text = driver.find_element(By.TAG_NAME, "body").text
    check("^" not in text, f"{when}: a power is written with ^ instead of a superscript")
    live = driver.execute_script(
        "return Array.from(document.querySelectorAll('[aria-live], [role=alert], [role=status]')).map((e) => e.id)")
    check(sorted(live) == ["offline", "search-result"],
          f"{when}: announced to screen readers: {live}, not only the offline line and the search's result")


def workers_json(args):
    out = subprocess.run([args.coordinator, "--state-dir", args.state_dir, "workers", "--json"],
                         check=True, capture_output=True, text=True, timeout=60).stdout
    return json.loads(out)["workers"]


def profile_rows(driver):
    rows = []
    for tr in driver.find_elements(By.CSS_SELECTOR, "#profile-workers tbody tr"):
        rows.append([td.get_attribute("textContent") for td in tr.find_elements(By.TAG_NAME, "td")])
    return rows


def check_profile(driver, origin, kind, name, listed, when):
    """A volunteer's or team's page against `workers --json` for its workers."""
    load(driver, origin + "/?" + urllib.parse.urlencode({kind: name}))
    wait_for(driver, lambda: driver.find_element(By.ID, "profile").is_displayed() and profile_rows(driver), when)
    check(not driver.find_element(By.ID, "campaigns").is_displayed(), f"{when}: the campaigns show beside it")
    title = driver.find_element(By.ID, "profile-title").text
    check(name in title, f"{when}: the title is {title!r}")
    rows = profile_rows(driver)
    want = [[w["worker_id"], w["nickname"], w["team"] or "–", w["last_seen"].replace("T", " ").replace("Z", " UTC"),
             str(w["results_validated"]), str(w["results_rejected"]), str(w["results_pending"])] for w in listed]
    got = sorted([[digits(c) if i >= 4 else c for i, c in enumerate(r)] for r in rows])
    check(got == sorted(want), f"{when}: its workers show {got}, workers --json says {sorted(want)}")
    figures = {dd.get_attribute("data-profile"): dd.text
               for dd in driver.find_elements(By.CSS_SELECTOR, "#profile [data-profile]")}
    units = sum(w["results_validated"] for w in listed)
    check(digits(figures.get("units_validated", "")) == str(units),
          f"{when}: shows {figures.get('units_validated')} units validated, its workers have {units}")
    seen = max(w["last_seen"] for w in listed).replace("T", " ").replace("Z", " UTC")
    check(figures.get("last_seen") == seen, f"{when}: last seen {figures.get('last_seen')!r}, workers --json says {seen!r}")
    check(driver.execute_script(PAINTED, driver.find_element(By.CSS_SELECTOR, ".profile-chart")) > 500,
          f"{when}: the hourly chart is blank")


def check_join(driver, config, when):
    join = driver.find_element(By.ID, "join")
    check(join.is_displayed(), f"{when}: no join block")
    check(join.find_element(By.ID, "join-title").text == "How to take part", f"{when}: the join block's heading")
    title = join.find_element(By.CSS_SELECTOR, '[data-join="title"]')
    check(title.is_displayed() == ("title" in config) and title.text == config.get("title", ""),
          f"{when}: the join title shows {title.text!r}, the file says {config.get('title')!r}")
    description = join.find_element(By.CSS_SELECTOR, '[data-join="description"]')
    check(description.is_displayed() == ("description" in config) and description.text == config.get("description", ""),
          f"{when}: the description shows {description.text!r}, the file says {config.get('description')!r}")
    links = [{"label": a.text, "url": a.get_attribute("href")}
             for a in join.find_elements(By.CSS_SELECTOR, '[data-join="downloads"] a')]
    check(links == config.get("downloads", []), f"{when}: the downloads show {links}, the file says {config.get('downloads')}")


def check_pace(driver, status, since, when):
    """The pace shown is the last hour's starts over the time the campaign ran in it: that time
    was running_seconds_last_hour when `status` was read, `since` (monotonic) and has grown by at
    most the time since, while no unit was validated."""
    for c in status["campaigns"]:
        card = campaign_card(driver, c["name"])
        if card is None or c["starts_validated_last_hour"] == "0":
            continue
        pace = card.find_element(By.CSS_SELECTOR, '[data-figure="pace"]')
        mantissa = pace.get_attribute("textContent").split(" starts")[0]
        sup = driver.execute_script("const s = arguments[0].querySelector('sup'); return s ? s.textContent : null;", pace)
        shown = float(mantissa.split(" × ")[0].replace(",", "")) * (10 ** int(sup) if sup else 1)
        starts = int(c["starts_validated_last_hour"])
        running = c["running_seconds_last_hour"]
        check(running < 600, f"{when}: {c['name']} ran {running} s of the last hour, not a few seconds")
        fastest = starts / running * 1.006  # the page shows 3 significant digits
        slowest = starts / (running + time.monotonic() - since + 1) * 0.994
        check(slowest <= shown <= fastest,
              f"{when}: {c['name']} shows a pace of {shown}; the last hour's {starts} starts over its running time "
              f"give {slowest:.4g} to {fastest:.4g} (over the whole hour: {starts / 3600:.4g})")


def check_hidden_tab(driver):
    """A hidden tab schedules no refresh; shown again, it refreshes at once and goes on."""
    timers = driver.execute_script("return window.__refreshTimers.length")
    driver.execute_script("""
      Object.defineProperty(document, 'hidden', { value: true, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));""")
    fire_refresh(driver)  # a refresh already under way when the tab was hidden
    time.sleep(1.0)
    check(driver.execute_script("return window.__refreshTimers.length") == timers,
          "a hidden tab scheduled another refresh")
    driver.execute_script("""
      Object.defineProperty(document, 'hidden', { value: false, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));""")
    wait_for(driver, lambda: driver.execute_script("return window.__refreshTimers.length") > timers,
             "the refresh when the tab is shown again")


def fire_refresh(driver):
    driver.execute_script("const t = window.__refreshTimers; t[t.length - 1]();")


def post_complete(args, origin):
    with open(args.complete_body_file, "rb") as f:
        body = f.read()
    request = urllib.request.Request(origin + args.complete_path, data=body, method="POST",
                                     headers={"Authorization": "Bearer " + args.complete_token,
                                              "Content-Type": "application/json"})
    context = ssl.create_default_context(cafile=args.ca)
    with urllib.request.urlopen(request, context=context, timeout=30) as reply:
        return reply.status, reply.read().decode()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--origin", required=True, help="https://127.0.0.1:PORT")
    parser.add_argument("--operator-origin", required=True, help="http://127.0.0.1:PORT, the operator's port")
    parser.add_argument("--spki", required=True, help="base64 SHA-256 of the server key's SubjectPublicKeyInfo")
    parser.add_argument("--ca", required=True, help="the server's certificate authority, for the test's own request")
    parser.add_argument("--coordinator", required=True)
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--set-aside-begin", required=True)
    parser.add_argument("--mismatch-begin", required=True)
    parser.add_argument("--banned-worker", required=True)
    parser.add_argument("--complete-path", required=True)
    parser.add_argument("--complete-token", required=True)
    parser.add_argument("--complete-body-file", required=True)
    parser.add_argument("--server-pid", type=int, required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--page-config", required=True, help="the operator's file given to --page-config")
    parser.add_argument("--volunteer", required=True, help="a named volunteer's nickname")
    parser.add_argument("--team", required=True)
    parser.add_argument("--anonymous-worker", required=True, help="the worker id of an anonymous worker in the team")
    args = parser.parse_args()
    origin = args.origin
    os.makedirs(args.screenshots, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="pelorin-chromium-") as profile:
        try:
            driver = start_browser(args, profile)
        except WebDriverException as e:
            print(f"cannot start {CHROMIUM} through {CHROMEDRIVER}: {e.msg}")
            return 2
        try:
            # The public page, as a volunteer sees it.
            status_read = time.monotonic()
            status = status_json(args)
            load(driver, origin + "/")
            check_figures(driver, status, "public page")
            check_charts(driver)
            check(not driver.find_element(By.ID, "operator").is_displayed(), "the operator's view shows without ?view=operator")
            page_text = driver.find_element(By.TAG_NAME, "body").text
            for secret in ("127.0.0.1", args.complete_token):
                check(secret not in page_text, f"the public page shows {secret}")
            with open(args.page_config, encoding="utf-8") as f:
                check_join(driver, json.load(f), "public page")
            check_pace(driver, status, status_read, "public page")
            check_layout(driver, "public page", {PHONE[0]: os.path.join(args.screenshots, "phone.png"),
                                                 DESKTOP[0]: os.path.join(args.screenshots, "desktop.png")})
            # The leaderboards: the named volunteer by name, the anonymous one by its worker id.
            card = campaign_card(driver, status["campaigns"][0]["name"])
            volunteers = card.find_element(By.CSS_SELECTOR, ".top-volunteers").text
            check(args.volunteer in volunteers and args.anonymous_worker in volunteers and "Anonymous" not in volunteers,
                  f"the top volunteers show {volunteers!r}")
            check(args.team in card.find_element(By.CSS_SELECTOR, ".top-teams").text, "the top teams lack the team")
            check_console_and_origin(driver, origin, "public page")

            # A volunteer's page and a team's, against workers --json; the search box finds them.
            listed = workers_json(args)
            check_profile(driver, origin, "volunteer", args.volunteer,
                          [w for w in listed if w["nickname"] == args.volunteer], "the volunteer's page")
            check_layout(driver, "the volunteer's page", {PHONE[0]: os.path.join(args.screenshots, "volunteer-phone.png")})
            check_profile(driver, origin, "team", args.team, [w for w in listed if w["team"] == args.team], "the team's page")
            check_layout(driver, "the team's page", {DESKTOP[0]: os.path.join(args.screenshots, "team-desktop.png")})
            check_profile(driver, origin, "worker", args.anonymous_worker,
                          [w for w in listed if w["worker_id"] == args.anonymous_worker], "an anonymous worker's page")
            load(driver, origin + "/")
            box = driver.find_element(By.ID, "search-text")
            box.send_keys(args.team)
            driver.find_element(By.CSS_SELECTOR, "#search button").click()
            wait_for(driver, lambda: "team=" in driver.current_url, "the search to open the team's page")
            load(driver, origin + "/")
            driver.find_element(By.ID, "search-text").send_keys("nobody at all")
            driver.find_element(By.CSS_SELECTOR, "#search button").click()
            wait_for(driver, lambda: "No volunteer" in driver.find_element(By.ID, "search-result").text,
                     "the search to say it found nothing")
            check_console_and_origin(driver, origin, "volunteers' pages")

            # The operator's view, on the operator's port; the rest of the visit stays there.
            origin = args.operator_origin
            load(driver, origin + "/?view=operator")
            wait_for(driver, lambda: driver.find_element(By.ID, "operator").is_displayed(), "the operator's view")
            set_aside = driver.find_element(By.ID, "set-aside").text
            check(f"{int(args.set_aside_begin):,}" in set_aside,
                  f"the set-aside table does not list the unit at {args.set_aside_begin}: {set_aside!r}")
            mismatches = driver.find_element(By.ID, "mismatches").text
            check(f"{int(args.mismatch_begin):,}" in mismatches,
                  f"the mismatch table does not list the unit at {args.mismatch_begin}: {mismatches!r}")
            banned = [row.text for row in driver.find_elements(By.CSS_SELECTOR, "#troubled-workers tbody tr")
                      if row.text.startswith(args.banned_worker + " ")]
            check(len(banned) == 1 and "banned" in banned[0],
                  f"the workers' table does not list {args.banned_worker} as banned: {banned!r}")
            check_figures(driver, status, "operator's view")
            check_layout(driver, "the operator's view", {PHONE[0]: os.path.join(args.screenshots, "operator-phone.png"),
                                                          DESKTOP[0]: os.path.join(args.screenshots, "operator.png")})
            check_console_and_origin(driver, origin, "operator's view")

            # A refresh shows new figures without a reload: a unit is completed meanwhile.
            marker = driver.execute_script("return window.__loadMarker")
            delays = driver.execute_script("return window.__refreshTimers.length")
            check(delays >= 1, "the page set no 30-second refresh timer")
            code, reply = post_complete(args, args.origin)
            check(code == 200, f"the complete made for the refresh check got {code}: {reply}")
            after = status_json(args)
            check(after != status, "the complete changed nothing in status --json")

            def refreshed():
                fire_refresh(driver)
                time.sleep(0.5)
                card = campaign_card(driver, after["campaigns"][0]["name"])
                rows = {tr.find_elements(By.TAG_NAME, "td")[0].get_attribute("textContent"):
                        tr.find_elements(By.TAG_NAME, "td")[1].get_attribute("textContent")
                        for tr in card.find_elements(By.CSS_SELECTOR, ".coverage-table tbody tr")}
                return digits(rows["Waiting for a copy"]) == str(after["campaigns"][0]["units"]["pending"])

            # The server keeps stats for a few seconds; the page shows the change within them.
            wait_for(driver, refreshed, "the refresh to show the completed unit", seconds=15)
            check_figures(driver, after, "after a refresh")
            check(driver.execute_script("return window.__loadMarker") == marker, "the refresh reloaded the page")
            check_hidden_tab(driver)

            # The server goes away: the page says so and keeps the figures it had.
            os.kill(args.server_pid, signal.SIGTERM)
            time.sleep(1.0)
            fire_refresh(driver)
            offline = driver.find_element(By.ID, "offline")
            wait_for(driver, offline.is_displayed, "the line that the server cannot be reached")
            check("cannot be reached" in offline.text, f"the offline line says {offline.text!r}")
            check_figures(driver, after, "with the server gone")
            check(driver.execute_script("return window.__loadMarker") == marker, "the page reloaded with the server gone")
            for entry in driver.get_log("browser"):
                # Failed fetches are the one error expected now.
                check("Failed to fetch" in entry["message"] or "ERR_CONNECTION_REFUSED" in entry["message"],
                      f"console with the server gone: {entry['message']}")
            screenshot(driver, PHONE, os.path.join(args.screenshots, "offline-phone.png"))
        finally:
            driver.quit()

    for f in failures:
        print("FAILED:", f)
    print(f"{'ok' if not failures else str(len(failures)) + ' failures'}; screenshots in {args.screenshots}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
