# Checks the website that tools/site.R built in _site/: every internal link
# and image of every page points to a file of the site, the reference index
# links every exported function, and the home page and the reference index,
# opened in headless Chromium, are not blank. Saves both screenshots.
#
#   Rscript tools/check-site.R [OUTPUT_DIR]   # screenshots there (default _site)

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) > 0) args[1] else "_site"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
site <- normalizePath("_site", mustWork = TRUE)
problems <- character()

# Internal links: href and src values that are neither external nor anchors
# within the page, resolved against the page's directory.
pages <- list.files(site, "[.]html$", recursive = TRUE, full.names = TRUE)
for (page in pages) {
  html <- paste(readLines(page, warn = FALSE), collapse = "\n")
  targets <- regmatches(html, gregexpr("(href|src)=\"[^\"]*\"", html))[[1]]
  targets <- sub("^(href|src)=\"([^\"]*)\"$", "\\2", targets)
  targets <- targets[!grepl("^([a-z]+:|//|#)", targets) & nzchar(targets)]
  targets <- unique(sub("[?#].*$", "", targets))
  targets <- targets[nzchar(targets)]
  for (target in targets) {
    path <- file.path(dirname(page), utils::URLdecode(target))
    if (grepl("/$", target) || dir.exists(path)) path <- file.path(path, "index.html")
    if (!file.exists(path)) {
      problems <- c(problems, sprintf("%s links to %s, which is not in the site",
                                      sub(paste0(site, "/"), "", page, fixed = TRUE), target))
    }
  }
}

# The reference index names every export, linked to its page.
exports <- sub("^export\\((.*)\\)$", "\\1", grep("^export\\(", readLines("NAMESPACE"), value = TRUE))
index <- paste(readLines(file.path(site, "reference", "index.html"), warn = FALSE), collapse = "\n")
for (name in exports) {
  if (!grepl(sprintf("<a href=\"[^\"]+[.]html\">%s\\(\\)</a>", gsub(".", "[.]", name, fixed = TRUE)),
             index)) {
    problems <- c(problems, sprintf("the reference index does not link %s()", name))
  }
}

# The two pages as a browser draws them: their text once scripts have run,
# and a screenshot each.
browser <- Sys.which(c("chromium", "chromium-browser", "google-chrome"))
browser <- browser[nzchar(browser)][1]
if (is.na(browser)) stop("no headless Chromium found (Debian: apt-get install chromium)",
                         call. = FALSE)
headless <- c("--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
              "--window-size=1280,1600")
for (page in c(home = "index.html", reference = file.path("reference", "index.html"))) {
  url <- paste0("file://", file.path(site, page))
  shot <- file.path(normalizePath(out), sprintf("site-%s.png", sub("/index.html$|[.]html$", "",
                                                                    sub("^index.html$", "home", page))))
  dom <- suppressWarnings(system2(browser, c(headless, "--dump-dom", shQuote(url)),
                                  stdout = TRUE, stderr = FALSE))
  body <- sub(".*<body[^>]*>", "", paste(dom, collapse = " "))
  text <- gsub("\\s+", " ", gsub("<[^>]*>", " ", gsub("<script.*?</script>", " ", body, perl = TRUE)))
  if (nchar(trimws(text)) < 500) {
    problems <- c(problems, sprintf("%s is blank in Chromium (%d characters of text)", page,
                                    nchar(trimws(text))))
  }
  unlink(shot)
  system2(browser, c(headless, paste0("--screenshot=", shQuote(shot)), shQuote(url)),
          stdout = FALSE, stderr = FALSE)
  if (!file.exists(shot) || file.size(shot) < 10000) {
    problems <- c(problems, sprintf("no screenshot of %s", page))
  } else {
    cat(sprintf("%s: %d characters of text; screenshot %s\n", page, nchar(trimws(text)), shot))
  }
}

cat(sprintf("%d pages, %d exports checked\n", length(pages), length(exports)))
if (length(problems) > 0) {
  writeLines(problems)
  stop(length(problems), " problems with the site", call. = FALSE)
}
cat("site ok\n")
