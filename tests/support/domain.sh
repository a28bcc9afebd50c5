#!/usr/bin/env bash
# Brings up a throwaway Windows domain for the end-to-end tests:
#   dc.tavu.test   127.0.0.21  Samba AD domain controller of TAVU.TEST (TAVU),
#                              shares "share" and "dfsroot" (a DFS root whose
#                              link "link" leads to \\fs2.tavu.test\other)
#   fs2.tavu.test  127.0.0.22  a file server that takes the domain's Kerberos
#                              tickets, share "other"
# Usage: domain.sh DIR
#
# It must run inside a private network and mount namespace (the test support
# in domain.cc makes one): it adds the two addresses to that namespace's
# loopback and mounts private copies over /etc/hosts, /etc/resolv.conf,
# /etc/passwd, /etc/group and Samba's default folders, so nothing of the
# machine's own configuration changes. Everything it makes lives in DIR:
#   DIR/krb5.conf        the realm's Kerberos configuration (KRB5_CONFIG)
#   DIR/dc/etc/smb.conf  the DC's configuration (samba-tool -s)
#   DIR/dc/log/samba.log the DC's log, with every logon in it
#   DIR/fs2/smb.conf     the file server's configuration
# The daemons run in their own sessions (setsid); whoever ends the namespace
# ends them.
set -euo pipefail
d=$1
export KRB5_CONFIG=$d/krb5.conf
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
py=/usr/bin/python3
users="alice bob carol dave erin frank gina hank"

ip link set lo up
ip addr add 127.0.0.21/32 dev lo
ip addr add 127.0.0.22/32 dev lo

mkdir -p "$d/etc" "$d/etcsamba" "$d/run" "$d/lib" "$d/cache" "$d/varlog" \
  "$d/dc/etc" "$d/dc/log" "$d/dc/share" "$d/dc/dfsroot" \
  "$d/fs2/private" "$d/fs2/lock" "$d/fs2/state" "$d/fs2/cache" "$d/fs2/pid" \
  "$d/fs2/ncalrpc" "$d/fs2/log" "$d/fs2/other"
chmod 0755 "$d"
chmod 0777 "$d/dc/share" "$d/fs2/other"
printf 'from the DC\n' > "$d/dc/share/file.txt"
printf 'from fs2\n' > "$d/fs2/other/fs2.txt"
ln -s 'msdfs:fs2.tavu.test\other' "$d/dc/dfsroot/link"

cat > "$d/etc/hosts" <<EOF
127.0.0.1 localhost $(hostname)
127.0.0.21 dc.tavu.test dc
127.0.0.22 fs2.tavu.test fs2
EOF
: > "$d/etc/resolv.conf"
# The file server maps the domain's users to accounts of the same names,
# which exist only in this namespace.
cp /etc/passwd "$d/etc/passwd"
cp /etc/group "$d/etc/group"
echo "tavudomain:x:39999:" >> "$d/etc/group"
uid=39990
for u in $users fsuser; do
  getent passwd "$u" >/dev/null || echo "$u:x:$((uid += 1)):39999::/nonexistent:/usr/sbin/nologin"
done >> "$d/etc/passwd"
# The client side of libsmbclient reads /etc/samba/smb.conf.
cat > "$d/etcsamba/smb.conf" <<EOF
[global]
  workgroup = TAVU
  realm = TAVU.TEST
EOF

# Samba's own folders: made by its packages, /run/samba by the first Samba
# program that runs; an empty one here is only the mount point.
mkdir -p /run/samba /var/lib/samba /var/cache/samba /var/log/samba /etc/samba
mount --bind "$d/etc/hosts" /etc/hosts
mount --bind "$d/etc/resolv.conf" /etc/resolv.conf
mount --bind "$d/etc/passwd" /etc/passwd
mount --bind "$d/etc/group" /etc/group
mount --bind "$d/etcsamba" /etc/samba
mount --bind "$d/run" /run/samba
mount --bind "$d/lib" /var/lib/samba
mount --bind "$d/cache" /var/cache/samba
mount --bind "$d/varlog" /var/log/samba

cat > "$d/krb5.conf" <<EOF
[libdefaults]
  default_realm = TAVU.TEST
  dns_lookup_kdc = false
  dns_lookup_realm = false
  rdns = false
  dns_canonicalize_hostname = false
[realms]
  TAVU.TEST = {
    kdc = 127.0.0.21
  }
[domain_realm]
  .tavu.test = TAVU.TEST
  tavu.test = TAVU.TEST
EOF

# The DC.
conf=$d/dc/etc/smb.conf
: > "$conf"
globals=(
  "interfaces = 127.0.0.21" "bind interfaces only = yes"
  "server services = s3fs, rpc, ldap, cldap, kdc, winbindd"
  "tls enabled = no" "disable netbios = yes"
  "logging = file" "log file = $d/dc/log/samba.log" "log level = 1 auth_audit:4"
  "old password allowed period = 0" "host msdfs = yes"
  "load printers = no" "printing = bsd" "printcap name = /dev/null" "disable spoolss = yes"
)
$py /usr/bin/samba-tool domain provision -s "$conf" --targetdir="$d/dc" \
  --realm=TAVU.TEST --domain=TAVU --server-role=dc --dns-backend=NONE \
  --host-name=dc --host-ip=127.0.0.21 --adminpass='Admin-pw1' >/dev/null 2>"$d/dc/log/provision.out"
# Provisioning keeps only some of the options it is given: the DC's own
# settings go into its [global] section here.
{
  sed -n '1,/^\[global\]/p' "$conf"
  printf '\t%s\n' "${globals[@]}"
  sed '1,/^\[global\]/d' "$conf"
  cat <<EOF

[share]
  path = $d/dc/share
  read only = no

[dfsroot]
  path = $d/dc/dfsroot
  msdfs root = yes

[private]
  path = $d/dc/share
  valid users = TAVU\\frank
EOF
} > "$conf.new"
mv "$conf.new" "$conf"
# In one Python run (each samba-tool run costs a second): the password
# policy (no complexity rules, lockout after 3 refused logons for 30
# minutes); the users, each one's password its name followed by "-pw1";
# fs2's computer account with the SPN cifs/fs2.tavu.test, AES keys only, and
# tickets without a PAC (NO_AUTH_DATA_REQUIRED, 0x2000000), whose keys go to
# fs2's keytab.
$py - "$conf" "$d/fs2/keytab" $users <<'PY'
import sys
import ldb
from samba import enable_net_export_keytab
from samba.auth import system_session
from samba.net import Net
from samba.param import LoadParm
from samba.samdb import SamDB

conf, keytab, users = sys.argv[1], sys.argv[2], sys.argv[3:]
lp = LoadParm()
lp.load(conf)
db = SamDB(url=lp.private_path("sam.ldb"), session_info=system_session(), lp=lp)

def replace(dn, **attrs):
    m = ldb.Message(dn)
    for name, value in attrs.items():
        m[name] = ldb.MessageElement(str(value), ldb.FLAG_MOD_REPLACE, name)
    db.modify(m)

minutes = -600000000  # one minute in the negative 100 ns units AD keeps
replace(ldb.Dn(db, db.domain_dn()), pwdProperties=0, minPwdLength=1, minPwdAge=0, lockoutThreshold=3,
        lockoutDuration=30 * minutes, lockOutObservationWindow=30 * minutes)
for user in users:
    db.newuser(user, user + "-pw1")
db.newcomputer("FS2", service_principal_name_list=["cifs/fs2.tavu.test"])
db.setpassword("(sAMAccountName=FS2$)", "Fs2-machine-pw1")
db.toggle_userAccountFlags("(sAMAccountName=FS2$)", 0x2000000)
fs2 = db.search(expression="(sAMAccountName=FS2$)", attrs=[])[0]
replace(fs2.dn, **{"msDS-SupportedEncryptionTypes": 24})
enable_net_export_keytab()
Net(None, lp).export_keytab(keytab=keytab, principal="FS2$")
PY

setsid samba -M single -s "$conf" </dev/null >"$d/dc/log/samba.out" 2>&1 &

cat > "$d/fs2/smb.conf" <<EOF
[global]
  server role = standalone server
  workgroup = TAVU
  realm = TAVU.TEST
  netbios name = FS2
  interfaces = 127.0.0.22
  bind interfaces only = yes
  disable netbios = yes
  kerberos method = dedicated keytab
  dedicated keytab file = $d/fs2/keytab
  private dir = $d/fs2/private
  lock directory = $d/fs2/lock
  state directory = $d/fs2/state
  cache directory = $d/fs2/cache
  pid directory = $d/fs2/pid
  ncalrpc dir = $d/fs2/ncalrpc
  logging = file
  log file = $d/fs2/log/smbd.log
  log level = 1 auth_audit:4
  passdb backend = tdbsam:$d/fs2/private/passdb.tdb
  map to guest = never
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  rpc start on demand helpers = no

[other]
  path = $d/fs2/other
  read only = no
EOF
# fs2 has one account of its own, for logons with a password:
# fsuser / fsuser-pw1 (the domain's users log on there with tickets).
printf 'fsuser-pw1\nfsuser-pw1\n' | smbpasswd -c "$d/fs2/smb.conf" -a -s fsuser >/dev/null 2>&1
setsid smbd --foreground --no-process-group -s "$d/fs2/smb.conf" </dev/null \
  >"$d/fs2/log/smbd.out" 2>&1 &

# Ready once the DC's KDC and SMB ports answer and its winbindd, which every
# logon on the DC needs, is listening.
for _ in $(seq 1 200); do
  if [ -S "$d/run/winbindd/pipe" ] && (exec 3<>/dev/tcp/127.0.0.21/445) 2>/dev/null && (exec 3<>/dev/tcp/127.0.0.21/88) 2>/dev/null &&
     (exec 3<>/dev/tcp/127.0.0.22/445) 2>/dev/null; then
    exit 0
  fi
  sleep 0.05
done
echo "the domain's servers did not start:" >&2
tail -n 20 "$d/dc/log/samba.log" "$d/dc/log/samba.out" "$d/fs2/log/smbd.out" >&2
exit 1
