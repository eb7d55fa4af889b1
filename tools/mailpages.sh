#!/bin/sh
# The mail server's administration pages on this machine, for a person to
# try: an appliance sandbox with the accounts of tools/mailpages.conf (or
# of the file MAILPAGES_CONF names), the mail package with its settings, a
# mail log collected from the mail server's log lines of sample mails, and
# lighttpd on 127.0.0.1 at the port of that file.
# Prints the address and the accounts, then serves until Ctrl-C, which
# stops it and removes the sandbox's folder. Run as root.
set -eu
cd "$(dirname "$0")/.."
sh tools/setup.sh
cmake -S . -B build -DTAVO_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)" --target sandbox get_key_value postvane postvane-login tavo-session \
    postvane-maillog mail-log-sample >/dev/null
. tools/appliance.sh

conf=${MAILPAGES_CONF:-tools/mailpages.conf}
port=$(awk '$1 == "port" { print $2 }' "$conf")
port=${port:-8080}
if ss -Hltn "sport = :$port" | grep -q .; then
    echo "mailpages: port $port of 127.0.0.1 is taken; set another in $conf" >&2
    exit 1
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/tavo-mail.XXXXXX")
trap 'rm -rf "$root"' EXIT
trap 'exit 130' INT TERM
appliance_root "$root"
cat >> "$root/etc/tavoinfo.conf" <<'INFO'
userHomeEnable="yes"
autoblock_attempts="5"
autoblock_attempt_min="10"
autoblock_expriedday="1"
INFO
accounts=$(appliance_accounts "$root" "$conf")
mail_package "$root"
mail_pages_conf "$root" "$port"
# The mail server's log of 400 sample mails, collected into the pages' log.
mkdir -p "$root/var/log"
"$bin/mail-log-sample" 400 > "$root/var/log/mail.log"
"$bin/sandbox" "$root" -- postvane-maillog >/dev/null

echo "The mail pages: http://127.0.0.1:$port/ (Ctrl-C stops them)"
echo
printf '  %-12s %-6s %s\n' account kind password
echo "$accounts" | while read -r name kind password; do
    printf '  %-12s %-6s %s\n' "$name" "$kind" "$password"
done
echo
echo "Five failed logins within ten minutes block the address for a day; the"
echo "sandbox's folder (removed at the end) is $root."
"$bin/sandbox" "$root" -- lighttpd -D -f /srv/pages.conf
