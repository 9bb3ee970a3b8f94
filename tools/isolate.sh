# Sourced, not run: makes every R started from this shell see only R's own
# base and recommended packages and one private library, into which the
# project's scripts then install what they need. Nothing in R's own
# libraries (or the user's) is read or written from here on.
#
#   source tools/isolate.sh [LIBRARY]
#
# LIBRARY defaults to $QUORVEL_LIBRARY, else a directory in the user's cache,
# kept between runs so that a second run on the same machine installs nothing.
#
# Emptying R_LIBS_SITE and R_LIBS_USER is not enough: Debian's Renviron.site
# puts the local site library in front whatever they hold. So R reads a copy
# of the site environment file without its library lines, and no user
# environment or profile file.

quorvel_r_version=$(Rscript --vanilla -e 'cat(paste(R.version$major, sub("[.].*", "", R.version$minor), sep = "."))')
QUORVEL_LIBRARY=${1:-${QUORVEL_LIBRARY:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/R-$quorvel_r_version-library}}
mkdir -p "$QUORVEL_LIBRARY"
QUORVEL_LIBRARY=$(cd "$QUORVEL_LIBRARY" && pwd)
quorvel_env_dir="$QUORVEL_LIBRARY/../R-$quorvel_r_version-environ"
mkdir -p "$quorvel_env_dir"
quorvel_site_environ=${R_ENVIRON:-$(R RHOME)/etc/Renviron.site}
# Sourced again (a shell that already took it), R_ENVIRON is our own copy.
if [ "$quorvel_site_environ" = "$quorvel_env_dir/Renviron.site" ]; then
  quorvel_site_environ=$(R RHOME)/etc/Renviron.site
fi
if [ -f "$quorvel_site_environ" ]; then
  grep -v "R_LIBS" "$quorvel_site_environ" > "$quorvel_env_dir/Renviron.site"
else
  : > "$quorvel_env_dir/Renviron.site"
fi
: > "$quorvel_env_dir/empty"
export QUORVEL_LIBRARY
export R_ENVIRON="$quorvel_env_dir/Renviron.site"
export R_ENVIRON_USER="$quorvel_env_dir/empty"
export R_PROFILE_USER="$quorvel_env_dir/empty"
export R_LIBS_SITE="$QUORVEL_LIBRARY"
export R_LIBS_USER="$QUORVEL_LIBRARY"
unset R_LIBS
unset quorvel_r_version quorvel_env_dir quorvel_site_environ
