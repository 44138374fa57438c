// node enigma_access_rule.js RULE USER, run in an ENiGMA installation: how
// ENiGMA's own access checks judge a file area whose read and download
// rules are RULE for USER as its user base has the user now. Prints
// "read allowed|denied; download allowed|denied".
'use strict';
const path = require('path');
const load = name => require(path.resolve(name));
const [rule, userName] = process.argv.slice(2);
const fail = err => {
    console.error(String(err));
    process.exit(1);
};

load('core/config.js').Config.create(path.resolve('config/config.hjson'), { keepWsc: true, hotReload: false }, err => {
    if (err) return fail(err);
    load('core/logger.js').init();
    load('core/database.js').initializeDatabases(err => {
        if (err) return fail(err);
        const User = load('core/user.js');
        const ACS = load('core/acs.js');
        User.getUserIdAndName(userName, (err, userId) => {
            if (err) return fail(err);
            User.getUser(userId, (err, user) => {
                if (err) return fail(err);
                const access = new ACS({ user });
                const area = { acs: { read: rule, download: rule } };
                const said = allowed => (allowed ? 'allowed' : 'denied');
                console.log(`read ${said(access.hasFileAreaRead(area))}; download ${said(access.hasFileAreaDownload(area))}`);
                process.exit(0);
            });
        });
    });
});
